#pragma once
#include "tools/render/level_meter.h"

#include <string>

namespace render {

// A PNG picture of a render: input and output level over time (dBFS, RMS in the
// meter's windows) above the gain change between them, with labelled axes.
// `title` and `subtitle` head the picture. Throws RenderError if it cannot be written.
void writeLevelPlot(const std::string& path, const LevelMeter& meter, const std::string& title,
                    const std::string& subtitle);

}  // namespace render
