#pragma once
#include <cstdint>
#include <string>

namespace render {

// The frames a WAV file's data chunk declares, from its header alone; -1 when the file is
// not a RIFF WAVE file or does not say (a streamed file's unknown length). libsndfile
// shortens a declared length that runs past the end of the file without a word, so this
// is how a file cut short is told apart from a short file.
int64_t wavDeclaredFrames(const std::string& path);

}  // namespace render
