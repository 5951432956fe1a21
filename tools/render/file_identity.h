#pragma once
#include <string>
#include <utility>
#include <vector>

namespace render {

// A file the renderer reads or writes, with the option that names it ("OUTPUT", "--plot").
struct NamedFile {
    NamedFile(std::string option_, std::string path_, bool written_ = true, std::string mayReplace_ = {})
        : option(std::move(option_)), path(std::move(path_)), written(written_), mayReplace(std::move(mayReplace_)) {}
    std::string option;
    std::string path;
    bool written = true;
    std::string mayReplace;  // the option of a file this one may deliberately replace
};

// True when both paths lead to one file: the same device and inode when both exist, else
// the same real directory and name. Spellings ("./../d/in.wav"), symbolic and hard links
// are all seen through.
bool sameFile(const std::string& a, const std::string& b);

// Throws RenderError naming the first two options that lead to one file when at least one
// of them is written (and it may not replace the other); empty paths are left out. Called
// before anything is written: a writer aimed at a file the run reads, or two writers aimed
// at one file, would destroy what is there.
void checkDistinctFiles(const std::vector<NamedFile>& files);

}  // namespace render
