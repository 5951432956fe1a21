#pragma once
#include <stdexcept>
#include <string>

namespace render {

// A failure the user can act on: a bad file, a bad option, a plug-in that refuses.
// The message is one line that says what went wrong and where; main() prints it
// and exits with status 2.
class RenderError : public std::runtime_error {
public:
    explicit RenderError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace render
