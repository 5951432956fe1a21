#pragma once
#include <string>

namespace render {

// Writes a whole text file under a temporary name and renames it into place.
void writeTextFile(const std::string& path, const std::string& text);  // throws RenderError
// Reads a whole file; `what` names it in messages ("state file").
std::string readTextFile(const std::string& path, const std::string& what);  // throws RenderError

// Fails early, before a long render, when `path` could not be written later: its
// directory is missing or not writable, or it names a directory. `what` names it.
void checkWritablePath(const std::string& path, const std::string& what);  // throws RenderError

}  // namespace render
