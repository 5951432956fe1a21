#pragma once
#include <string>
#include <vector>

namespace render {

// A file the renderer reads or writes, with the option that names it ("OUTPUT", "--plot").
struct NamedFile {
    std::string option;
    std::string path;
};

// True when both paths lead to one file: the same device and inode when both exist, else
// the same real directory and name. Spellings ("./../d/in.wav"), symbolic and hard links
// are all seen through.
bool sameFile(const std::string& a, const std::string& b);

// Throws RenderError naming the first two options that lead to one file; empty paths are
// left out. Called before anything is written: a writer aimed at the input, or two writers
// aimed at one file, would destroy what is there.
void checkDistinctFiles(const std::vector<NamedFile>& files);

}  // namespace render
