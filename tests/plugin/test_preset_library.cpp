// The user's presets as files: which names a file may take, saving that never replaces a
// preset unless asked and never leaves half a file, and a listing that skips what it cannot
// read instead of failing or hanging.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/pipeline/param_table.h"
#include "plugin/pipeline/preset_library.h"
#include "plugin/pipeline/state_text.h"
#include "tests/support/user_presets.h"

namespace {

namespace fs = std::filesystem;

// A full set of parameter values that starts at the table's defaults, so a test sets only the ones
// it is about. The bare array is what saving and comparing take.
struct Settings {
    double v[N_PARAMS];
    Settings()
    {
        for (int i = 0; i < N_PARAMS; ++i) v[i] = PD[i].def;
    }
};

// Lists names in sorted order, since directory iteration has no fixed order. Names that start with
// a dot are included, so a leftover temporary file would show up in the comparisons.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(UserPresets, NamesAFileCanHold)
{
    struct Case {
        std::string name;
        bool ok;
    };
    // Spaces around a name are accepted, and the save test shows them trimmed, but a name of
    // spaces alone is refused. The 81-letter name is one past the limit, which the check after the
    // loop pins down by accepting 80.
    const Case cases[] = {
        {"Vocal, bright", true},
        {"  spaces around  ", true},
        {"Bass \u00fcber alles", true},
        {"", false},
        {"   ", false},
        {".hidden", false},
        {"..", false},
        {"a/b", false},
        {"../escape", false},
        {"back\\slash", false},
        {"tab\there", false},
        {"new\nline", false},
        {"what?", false},
        {"a:b", false},
        {"x|y", false},
        {std::string(81, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is the reason for refusing, and an empty one means the name is fine. That is
        // why it doubles as the failure message.
        const std::string why = presetNameProblem(c.name);
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
    EXPECT_TRUE(presetNameProblem(std::string(80, 'a')).empty());
}

TEST(UserPresets, SaveCreatesTheFolderAndNeverReplacesUnasked)
{
    UserPresetHome home;
    // The folder the plug-in would choose for itself must be the test's own one, so the calls
    // below work where a real save would.
    EXPECT_EQ(userPresetDir(), home.dir());
    Settings s;
    s.v[param::Input] = 6.3;
    s.v[param::OutputLevel] = -0.1;  // no short decimal: the file still reads back exactly
    s.v[param::Meter] = 2;           // not part of a preset
    std::string path, error;
    ASSERT_EQ(saveUserPreset(home.dir(), " Lead vox ", s.v, false, path, error), SaveOutcome::Saved) << error;
    // The spaces around " Lead vox " are gone from both the file name and the name line.
    EXPECT_EQ(path, home.dir() + "/Lead vox.kestrel-preset");
    const std::string first = UserPresetHome::read(path);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(first.rfind("name: Lead vox\n", 0), 0u) << first;
    // 6.3 has no exact binary form, so this also checks that the short decimal is written and not
    // a long expansion of it.
    EXPECT_NE(first.find("\n0=6.3\n"), std::string::npos) << first;
    // The newline in the pattern ties the key to the start of a line; a bare "6=" would also match
    // inside "16=".
    EXPECT_EQ(first.find("\n6="), std::string::npos) << "the meter is not part of the sound";
    EXPECT_EQ(first.find("\n19="), std::string::npos) << "nor is the host's bypass";

    PresetRef back;
    ASSERT_TRUE(readPresetFile(path, back, error)) << error;
    EXPECT_EQ(back.name, "Lead vox");
    EXPECT_FALSE(back.factory);
    EXPECT_EQ(back.key, path);
    // The settings hold 2 for the meter and the file has no line for it, so the comparison has to
    // leave the meter out.
    EXPECT_FALSE(back.differsFrom(s.v));

    // The same name again: refused without a word to the file, until the caller says replace.
    Settings other;
    // An input of 2 instead of 6.3 makes the two presets differ, so an unasked overwrite would
    // change the file's text.
    other.v[param::Input] = 2;
    // Exists is an outcome apart from Failed, so a caller can ask the user and then repeat the
    // call with replace set, as is done two lines below.
    EXPECT_EQ(saveUserPreset(home.dir(), "Lead vox", other.v, false, path, error), SaveOutcome::Exists);
    EXPECT_EQ(UserPresetHome::read(path), first);
    ASSERT_EQ(saveUserPreset(home.dir(), "Lead vox", other.v, true, path, error), SaveOutcome::Saved) << error;
    ASSERT_TRUE(readPresetFile(path, back, error));
    EXPECT_FALSE(back.differsFrom(other.v));
    EXPECT_EQ(filesIn(home.dir()), std::vector<std::string>{"Lead vox.kestrel-preset"}) << "no temporary left";

    // Refusals write nothing.
    EXPECT_EQ(saveUserPreset(home.dir(), "../outside", s.v, true, path, error), SaveOutcome::Failed);
    EXPECT_EQ(error, "a name cannot start with a dot");
    // This name starts with a letter and gets past the dot rule, so the slash rule has to stop it.
    // The name before breaks both rules, and the dot is the one reported.
    EXPECT_EQ(saveUserPreset(home.dir(), "x/../../outside", s.v, true, path, error), SaveOutcome::Failed);
    EXPECT_EQ(error, "a name cannot hold / or \\");
    // An empty folder is what userPresetDir gives when the environment names no place, so saving
    // has to fail on it instead of writing to the current directory.
    EXPECT_EQ(saveUserPreset("", "fine", s.v, false, path, error), SaveOutcome::Failed);
    EXPECT_EQ(filesIn(home.dir()), std::vector<std::string>{"Lead vox.kestrel-preset"});
    // This is where "../outside" would have landed, one level above the preset folder.
    EXPECT_FALSE(fs::exists(home.root + "/kestrel/outside.kestrel-preset"));

    // A folder in the preset's place is not replaced; a file in the folder's place is reported.
    fs::create_directory(home.dir() + "/Folder.kestrel-preset");
    EXPECT_EQ(saveUserPreset(home.dir(), "Folder", s.v, true, path, error), SaveOutcome::Failed);
    EXPECT_NE(error.find("cannot save"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(home.dir() + "/Folder.kestrel-preset"));
    // Puts a plain file beside the preset folder, which the next call then names as the folder to
    // save into.
    home.write("../not-a-folder", "x");
    EXPECT_EQ(saveUserPreset(home.root + "/kestrel/not-a-folder", "x", s.v, false, path, error), SaveOutcome::Failed);
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST(UserPresets, SaveIntoAFolderWithoutWritePermission)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    UserPresetHome home;
    fs::create_directories(home.dir());
    // Mode 0500 lets the owner list and enter the folder but not create files in it.
    chmod(home.dir().c_str(), 0500);
    Settings s;
    std::string path, error;
    EXPECT_EQ(saveUserPreset(home.dir(), "x", s.v, false, path, error), SaveOutcome::Failed);
    EXPECT_NE(error.find("cannot write in"), std::string::npos) << error;
    chmod(home.dir().c_str(), 0700);
    // The listing includes hidden names, so a temporary file left by the failed save would be
    // found as well.
    EXPECT_TRUE(filesIn(home.dir()).empty());
}

// Broken, foreign, oversized and special files are skipped with a reason; the folder's other
// presets still list, sorted by name whatever the case.
TEST(UserPresets, ListingSkipsWhatItCannotRead)
{
    UserPresetHome home;
    // No folder yet: the factory presets alone, nothing to complain about.
    PresetCatalogue c = listPresets(home.dir());
    EXPECT_GE(c.factory.size(), 8u);
    EXPECT_TRUE(c.user.empty());
    EXPECT_TRUE(c.skipped.empty());
    // Strictly rising names prove both the order and that no two factory presets share a name.
    for (size_t k = 1; k < c.factory.size(); ++k) EXPECT_LT(c.factory[k - 1].name, c.factory[k].name);

    home.write("zeta.kestrel-preset", "name: zeta\n0=1\n");
    home.write("Alpha.kestrel-preset", "name: Alpha\n0=2\n");
    // Without a name line the preset takes its name from the file, so the list below expects
    // "no-name".
    home.write("no-name.kestrel-preset", "17=-4\n");
    home.write("beta.kestrel-preset", "name: beta\n0=3\n");
    home.write("empty.kestrel-preset", "");
    home.write("foreign.kestrel-preset", "<xml>not ours</xml>\n");
    // The first line is a valid entry, so the size alone is the reason to skip this file.
    home.write("huge.kestrel-preset", "0=1\n" + std::string(70000, '#'));
    // The hidden file and the one with another extension are passed over silently: they are
    // neither listed nor counted among the six skipped.
    home.write(".hidden.kestrel-preset", "0=1\n");
    home.write("notes.txt", "0=1\n");
    fs::create_directory(home.dir() + "/folder.kestrel-preset");
    // Opening a pipe for reading waits until someone opens it for writing, and here nobody does,
    // so a plain open would hang the test.
    ASSERT_EQ(mkfifo((home.dir() + "/pipe.kestrel-preset").c_str(), 0600), 0);  // must not block
    // The link's target does not exist, so the entry shows up in the folder but following it
    // fails.
    fs::create_symlink(home.dir() + "/gone", home.dir() + "/dangling.kestrel-preset");

    c = listPresets(home.dir());
    std::vector<std::string> names;
    for (const auto& p : c.user) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "no-name", "zeta"}));
    // Index 2 is "no-name" in the sorted list, and its only line, 17=-4, sets the output level.
    EXPECT_EQ(c.user[2].values[param::OutputLevel], -4);
    EXPECT_EQ(c.user[2].values[param::Input], PD[param::Input].def) << "missing keys take defaults";
    EXPECT_EQ(c.size(), c.factory.size() + 4);
    // The catalogue counts through the factory presets first and then the user's, so "Alpha" sits
    // at factory.size() and "beta" one further. find gives back that same index.
    EXPECT_EQ(c[c.factory.size()].name, "Alpha");
    EXPECT_EQ(c.find(c.user[1]), c.factory.size() + 1);
    std::string skipped;
    for (const auto& s : c.skipped) skipped += s + "\n";
    EXPECT_EQ(c.skipped.size(), 6u) << skipped;
    for (const char* why : {"empty.kestrel-preset: not a Kestrel preset", "foreign.kestrel-preset: not a Kestrel preset",
                            "huge.kestrel-preset: too large", "folder.kestrel-preset: not a file",
                            "pipe.kestrel-preset: not a file", "dangling.kestrel-preset: No such file"})
        EXPECT_NE(skipped.find(why), std::string::npos) << why << " in\n" << skipped;

    // A folder that cannot be read gives one entry with the reason, not a failure. The mode is put
    // back before the checks, because a failed ASSERT would leave the function with the folder
    // still locked.
    if (geteuid() != 0) {
        chmod(home.dir().c_str(), 0);
        c = listPresets(home.dir());
        chmod(home.dir().c_str(), 0700);
        EXPECT_TRUE(c.user.empty());
        ASSERT_EQ(c.skipped.size(), 1u);
        EXPECT_NE(c.skipped[0].find("Permission denied"), std::string::npos) << c.skipped[0];
    }
}

TEST(UserPresets, FolderFollowsTheEnvironment)
{
    UserPresetHome home;
    struct Case {
        const char* xdg;   // null: unset
        const char* home;  // null: unset
        const char* want;
    };
    // An absolute XDG_DATA_HOME wins over HOME. A relative or empty one counts as unset and falls
    // back to HOME, and with neither there is no folder at all.
    const Case cases[] = {
        {"/data", "/home/u", "/data/kestrel/user-presets"},
        {nullptr, "/home/u", "/home/u/.local/share/kestrel/user-presets"},
        {"relative/path", "/home/u", "/home/u/.local/share/kestrel/user-presets"},
        {"", "/home/u", "/home/u/.local/share/kestrel/user-presets"},
        {nullptr, nullptr, ""},
    };
    const char* h = getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // the loop that pointer serves only to tell whether HOME was set.
    const std::string oldHome = h ? h : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(userPresetDir(), c.want);
    }
    h ? setenv("HOME", oldHome.c_str(), 1) : unsetenv("HOME");
}

// Texts saved with the comparison keep both slots; a slot's keys for the meter or bypass, or
// beyond the parameters, are not part of it.
TEST(StateText, ComparisonKeys)
{
    // Plain keys are the current parameters, 1001 is the active slot, and 1100 and 1200 start the
    // two slots' parameters. So 1117=-2 is parameter 17, the output level, of the first slot,
    // while 1106 and 1119 point at the meter and the bypass and must be dropped.
    const StateText s = parseStateText("0=3\n1001=1\n1100=4\n1117=-2\n1106=3\n1119=1\n1120=5\n1200=7\n");
    EXPECT_EQ(s.abActive, 1);
    EXPECT_TRUE(s.slotSeen[0]);
    EXPECT_TRUE(s.slotSeen[1]);
    EXPECT_EQ(s.slots[0][param::Input], 4);
    EXPECT_EQ(s.slots[0][param::OutputLevel], -2);
    EXPECT_EQ(s.slots[0][param::Meter], PD[param::Meter].def);
    EXPECT_EQ(s.slots[0][param::Bypass], PD[param::Bypass].def);
    EXPECT_EQ(s.slots[1][param::Input], 7);
    EXPECT_EQ(s.params[param::Input], 3);
    // Of the eight lines only 0=3 counts as a parameter line; the slot keys do not.
    EXPECT_EQ(s.paramLines, 1);
    const StateText none = parseStateText("0=3\n");
    // A text without comparison keys gives -1, which tells it apart from slot 0 being active.
    EXPECT_EQ(none.abActive, -1);
    EXPECT_FALSE(none.slotSeen[0] || none.slotSeen[1]);
}
