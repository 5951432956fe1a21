#pragma once
#include "tools/render/param_lookup.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace render {

struct AutomationPoint {
    double seconds = 0;
    clap_id id = 0;
    double value = 0;
    int line = 0;  // in the automation file, for messages
};

// Reads an automation text: one change per line, "SECONDS PARAMETER VALUE" (the
// parameter by name, prefix or id; "PARAMETER=VALUE" works too), '#' starts a comment.
// The result is sorted by time; changes at the same time keep their file order.
// `where` names the file in messages ("file:line: ...").
std::vector<AutomationPoint> parseAutomation(const std::string& text, const std::string& where,
                                             const std::vector<ParamInfo>& params,
                                             const std::function<ValueCodec(const ParamInfo&)>& codec);

// The frame at which a change lands.
int64_t automationFrame(const AutomationPoint& point, double sampleRate);

}  // namespace render
