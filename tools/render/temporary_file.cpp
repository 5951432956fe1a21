#include "tools/render/temporary_file.h"

#include "tools/render/render_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace render {

namespace fs = std::filesystem;

TemporaryFile::TemporaryFile(const std::string& target) : target_(target) {
    const fs::path t(target);
    // Hidden, and named after the target so that a file left by a crash says what it was.
    std::string name(".");
    name += t.filename().string();
    name += ".partial-XXXXXX";
    std::string pattern = (t.parent_path() / name).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) throw RenderError("cannot write " + target + ": " + std::strerror(errno));
    path_ = buf.data();
    // mkstemp makes the file private (0600); the output gets what any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
}

TemporaryFile::~TemporaryFile() {
    if (!done_) ::unlink(path_.c_str());
}

void TemporaryFile::commit() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(path_.c_str());
        done_ = true;
        throw RenderError("cannot write " + target_ + ": " + std::strerror(err));
    }
    done_ = true;
}

}  // namespace render
