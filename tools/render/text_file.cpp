/*
 * Reads and writes whole files in binary mode, so line endings pass through unchanged, and turns
 * failures into RenderError messages that name the path. Writing goes through a TemporaryFile,
 * which replaces the target only once all the text is out. The path check creates nothing, so a
 * later write can still fail and reports its own error.
 */
#include "tools/render/text_file.h"

#include "tools/render/render_error.h"
#include "tools/render/temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace render {

namespace fs = std::filesystem;

void writeTextFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw RenderError("cannot write " + path + ": it is a directory");
    TemporaryFile temp(path);
    {
        std::ofstream out(temp.path(), std::ios::binary);
        if (!out) throw RenderError("cannot write " + path + ": " + std::strerror(errno));
        out << text;
        // Forces buffered text out now, so that a full disk shows in the test below and the throw
        // leaves the target untouched.
        out.flush();
        if (!out) throw RenderError("cannot write " + path + ": " + std::strerror(errno));
    }
    // The inner scope has closed the stream by now, so the rename publishes a finished file.
    temp.commit();
}

std::string readTextFile(const std::string& path, const std::string& what) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw RenderError(what + " not found: " + path);
    if (fs::is_directory(path, ec)) throw RenderError(what + " is a directory: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RenderError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw RenderError("cannot read " + what + " " + path);
    return s.str();
}

void checkWritablePath(const std::string& path, const std::string& what) {
    std::error_code ec;
    if (path.empty()) throw RenderError("no file name given for the " + what);
    if (fs::is_directory(path, ec)) throw RenderError("cannot write " + what + " " + path + ": it is a directory");
    fs::path parent = fs::path(path).parent_path();
    // A bare name such as "out.txt" has an empty parent, which stands for the current directory.
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec))
        throw RenderError("cannot write " + what + " " + path + ": directory " + parent.string() + " does not exist");
    if (::access(parent.c_str(), W_OK) != 0)
        throw RenderError("cannot write " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace render
