/*
 * Gathers presets from the built-in texts and from the files of one folder, and writes new files
 * into such a folder. Both kinds go through parseStateText into a PresetRef, so a catalogue
 * handles them alike. listPresets passes each candidate file to readPresetFile and keeps the
 * reason for a refused one. saveUserPreset checks the name, creates the folder, writes a temporary
 * file and then moves it to its final name.
 */
#include "plugin/pipeline/preset_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/pipeline/param_table.h"
#include "plugin/pipeline/presets.h"
#include "plugin/pipeline/state_text.h"
#include "plugin/pipeline/text.h"

namespace {

// A preset file is a state text; anything larger is not one of ours.
constexpr size_t MAX_PRESET_BYTES = 65536;
constexpr size_t MAX_NAME_BYTES = 80;

const std::string SUFFIX = std::string(".") + PRESET_EXTENSION;

// The strict comparison leaves at least one character before the tail: a string that is nothing
// but the tail does not match.
bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Folds ASCII letters only and leaves other bytes alone, so the order does not depend on the
// host's locale.
std::string lowered(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

void sortByName(std::vector<PresetRef>& v)
{
    std::stable_sort(v.begin(), v.end(), [](const PresetRef& a, const PresetRef& b) {
        const std::string la = lowered(a.name), lb = lowered(b.name);
        // Names that differ only in case fall back to a byte comparison, so "Bass" comes before
        // "bass" whatever order the folder was read in.
        return la != lb ? la < lb : a.name < b.name;
    });
}

std::string field(std::string_view text, std::string_view label)
{
    return std::string(presetField(text, label));
}

void fillValues(PresetRef& r, std::string_view text)
{
    const StateText s = parseStateText(text);
    std::copy(s.params, s.params + N_PARAMS, r.values);
}

std::string reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// mkdir -p: every missing folder of path.
bool makeFolders(const std::string& path, std::string& error)
{
    // For "/a/b" this creates "/a" at pos 2 and "/a/b" at pos 4, the end of the string; starting
    // at 1 skips the empty part before the leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = reason("cannot create " + part, errno);
            return false;
        }
    }
    // EEXIST is also what mkdir answers for a plain file of that name, so only this check tells
    // that the path ends in a folder.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace

bool settingDiffers(int i, double a, double b)
{
    // The tolerance scales with the range: 0.00001 for a knob of 0 to 10. Written as a negated <=
    // so that a NaN on either side counts as different.
    return !(std::fabs(a - b) <= 1e-6 * (PD[i].max - PD[i].min));
}

bool PresetRef::differsFrom(const double* current) const
{
    for (int i = 0; i < N_PARAMS; ++i)
        if (soundParam(i) && settingDiffers(i, current[i], values[i])) return true;
    return false;
}

size_t PresetCatalogue::find(const PresetRef& ref) const
{
    // Names and values play no part, so a user preset whose contents changed is still found by its
    // path. The position follows operator[]: factory presets first, then the user's.
    for (size_t k = 0; k < size(); ++k)
        if ((*this)[k].factory == ref.factory && (*this)[k].key == ref.key) return k;
    return SIZE_MAX;
}

std::string userPresetDir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kestrel/user-presets";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/share/kestrel/user-presets";
    // With an empty folder listPresets returns the factory presets alone and saveUserPreset
    // refuses to save.
    return {};
}

PresetRef factoryPresetRef(size_t i)
{
    const PresetInfo info = factoryPreset(i);
    PresetRef r;
    r.factory = true;
    r.name = std::string(info.name.empty() ? info.key : info.name);
    r.description = std::string(info.description);
    r.key = std::string(info.key);
    fillValues(r, info.text);
    return r;
}

PresetRef findFactoryPresetRef(std::string_view keyOrName)
{
    for (size_t i = 0; i < N_FACTORY_PRESETS; ++i) {
        const PresetInfo p = factoryPreset(i);
        // The key has to match exactly, the name only apart from case; the first match in table
        // order wins.
        if (p.key == keyOrName || sameIgnoringCase(p.name, keyOrName)) return factoryPresetRef(i);
    }
    return {};
}

bool readPresetFile(const std::string& path, PresetRef& out, std::string& error)
{
    // Non-blocking: a named pipe in the folder must not hang the host's main thread (it is
    // refused below as not a file).
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = reason(path, errno);
        return false;
    }
    struct stat st {};
    std::string text;
    // Asks the open descriptor rather than the path, so the file that is checked is the one that
    // is read.
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        error = reason(path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = path + ": not a file";
        ok = false;
    } else if (size_t(st.st_size) > MAX_PRESET_BYTES) {
        error = path + ": too large for a preset";
        ok = false;
    } else {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = reason(path, errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buf, size_t(n));
            // Checked again while reading, because the file may have grown since fstat; the text
            // overshoots the limit by less than one buffer.
            if (text.size() > MAX_PRESET_BYTES) {
                error = path + ": too large for a preset";
                ok = false;
                break;
            }
        }
    }
    close(fd);
    if (!ok) return false;
    if (parseStateText(text).paramLines == 0) {
        error = path + ": not a Kestrel preset (it sets no parameter)";
        return false;
    }
    PresetRef r;
    r.name = field(text, "name:");
    if (r.name.empty()) {
        // Without a name line, a file called Bright.kestrel-preset is shown as "Bright".
        const size_t slash = path.rfind('/');
        r.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (endsWith(r.name, SUFFIX)) r.name.resize(r.name.size() - SUFFIX.size());
    }
    r.description = field(text, "description:");
    r.key = path;
    fillValues(r, text);
    // The only write to out: after a failure the caller's preset is unchanged.
    out = std::move(r);
    return true;
}

PresetCatalogue listPresets(const std::string& userDir)
{
    PresetCatalogue c;
    for (size_t i = 0; i < N_FACTORY_PRESETS; ++i) c.factory.push_back(factoryPresetRef(i));
    sortByName(c.factory);
    if (userDir.empty()) return c;
    DIR* d = opendir(userDir.c_str());
    if (!d) {
        // A folder that does not exist yet is the normal state before the first save, so it is not
        // reported.
        if (errno != ENOENT) c.skipped.push_back(reason(userDir, errno));
        return c;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The dot test passes over the folder's own entries and the temporary files of
        // saveUserPreset.
        if (name[0] == '.' || !endsWith(name, SUFFIX)) continue;
        PresetRef r;
        std::string error;
        if (readPresetFile(userDir + "/" + name, r, error))
            c.user.push_back(std::move(r));
        else
            c.skipped.push_back(error);
    }
    closedir(d);
    sortByName(c.user);
    return c;
}

std::string presetNameProblem(std::string_view raw)
{
    const std::string_view name = trimmed(raw);
    if (name.empty()) return "a preset needs a name";
    if (name[0] == '.') return "a name cannot start with a dot";
    if (name.size() > MAX_NAME_BYTES) return "a name has at most 80 characters";
    for (const char ch : name) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as control
        // characters below without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\') return "a name cannot hold / or \\";
        if (c < 0x20 || c == 0x7F) return "a name cannot hold control characters";
        // Names that other systems' file names cannot hold either, so that presets can be
        // shared.
        if (std::strchr(":*?\"<>|", ch)) return std::string("a name cannot hold ") + ch;
    }
    return {};
}

std::string presetFileText(std::string_view name, const double* values)
{
    std::string text = "name: " + std::string(trimmed(name)) + "\n";
    CLocale c;
    // Clamping here keeps out-of-range values out of the file; a NaN is written as the parameter's
    // maximum.
    for (int i = 0; i < N_PARAMS; ++i)
        if (soundParam(i)) appendLine(text, i, clampParam(i, values[i]), true);
    return text;
}

SaveOutcome saveUserPreset(const std::string& dir, std::string_view rawName, const double* values,
                           bool replace, std::string& path, std::string& error)
{
    const std::string name(trimmed(rawName));
    error = presetNameProblem(name);
    if (!error.empty()) return SaveOutcome::Failed;
    if (dir.empty()) {
        error = "no folder for presets (neither XDG_DATA_HOME nor HOME is set)";
        return SaveOutcome::Failed;
    }
    if (!makeFolders(dir, error)) return SaveOutcome::Failed;
    path = dir + "/" + name + SUFFIX;

    // Written beside its place and moved there in one step: a preset is never half written,
    // and an existing one is never replaced unless asked.
    std::string tmp = dir + "/.saving-XXXXXX";
    // Replaces the X's in tmp with the name actually created, which the later rename and unlink
    // calls depend on.
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot write in " + dir, errno);
        return SaveOutcome::Failed;
    }
    const std::string text = presetFileText(name, values);
    size_t done = 0;
    // mkostemp creates the file readable by its owner alone; this gives it ordinary permissions
    // whatever the umask.
    bool ok = fchmod(fd, 0644) == 0;
    while (ok && done < text.size()) {
        // A write may take only part of the text, so the loop continues from done until all of it
        // is out.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // Flushed before the rename, so that the final name does not reach the disk ahead of the
    // contents.
    ok = ok && fsync(fd) == 0;
    const int writeErr = errno;
    // close stands first in the expression so that the descriptor is released after a failed write
    // too.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        error = reason("cannot write " + path, writeErr);
        unlink(tmp.c_str());
        return SaveOutcome::Failed;
    }
    if (replace) {
        if (rename(tmp.c_str(), path.c_str()) == 0) return SaveOutcome::Saved;
    } else {
        int r = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link refuses to replace too.
            r = link(tmp.c_str(), path.c_str());
            if (r == 0) unlink(tmp.c_str());
        }
        if (r == 0) return SaveOutcome::Saved;
        // Either call reports a taken name this way. The temporary file goes, and path still names
        // the existing preset for the caller.
        if (errno == EEXIST) {
            unlink(tmp.c_str());
            return SaveOutcome::Exists;
        }
    }
    // The message is built before unlink, which may overwrite errno.
    error = reason("cannot save " + path, errno);
    unlink(tmp.c_str());
    return SaveOutcome::Failed;
}
