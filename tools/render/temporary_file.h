#pragma once
#include <string>

namespace render {

// A file written under a name of its own beside its target and renamed over the target
// when complete, so that a failed or interrupted run leaves the target as it was. The name
// is unique (mkstemp): two writers aimed at one target never share a temporary file. It
// lies in the target's directory so that the rename stays within one file system.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target);  // throws RenderError
    ~TemporaryFile();                                    // without commit(): removes the file
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Where to write: an empty file, created with the permissions a new file gets.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    // Renames the file over the target; on failure removes it and throws RenderError.
    void commit();

private:
    std::string target_, path_;
    bool done_ = false;
};

}  // namespace render
