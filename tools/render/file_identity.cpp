/*
 * Throws when two options name one file and at least one of them would write it.
 * checkDistinctFiles goes through the pairs, and sameFile compares what is on disk, or the
 * resolved places when neither file exists yet.
 */
#include "tools/render/file_identity.h"

#include "tools/render/render_error.h"

#include <sys/stat.h>

#include <filesystem>

namespace render {

namespace fs = std::filesystem;

namespace {

// Where a file that does not exist yet would be created: its directory with every link
// and ".." resolved, and its name.
fs::path placeOf(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    // weakly_canonical resolves the part of the path that exists, so the directory itself may
    // still be missing.
    fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
    if (ec) dir = p.parent_path().lexically_normal();
    return dir / p.filename();
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    const bool hasA = ::stat(a.c_str(), &sa) == 0, hasB = ::stat(b.c_str(), &sb) == 0;
    // Links to one file share its device and inode, so they match though their paths differ.
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB) return false;
    return placeOf(a) == placeOf(b);
}

void checkDistinctFiles(const std::vector<NamedFile>& files) {
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j) {
            const NamedFile &x = files[i], &y = files[j];
            if (x.path.empty() || y.path.empty() || (!x.written && !y.written)) continue;
            // The exemption needs one written and one read file; two outputs cannot use it.
            if ((x.written && !y.written && x.mayReplace == y.option) ||
                (y.written && !x.written && y.mayReplace == x.option))
                continue;
            if (!sameFile(x.path, y.path)) continue;
            const std::string names = x.path == y.path ? x.path : x.path + " and " + y.path;
            throw RenderError(y.option + " and " + x.option + " name the same file (" + names +
                              "); nothing was written");
        }
}

}  // namespace render
