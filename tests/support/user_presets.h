#pragma once
// A private user preset folder for one test: XDG_DATA_HOME points into a fresh temporary
// folder for the fixture's lifetime (and at its previous value afterwards), so that tests
// never see or touch the presets of whoever runs them.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

struct UserPresetHome {
    std::string root;  // what XDG_DATA_HOME points at
    std::string old;
    bool hadOld = false;

    UserPresetHome()
    {
        char name[] = "/tmp/kestrel-presets-XXXXXX";
        root = mkdtemp(name);
        if (const char* o = getenv("XDG_DATA_HOME")) {
            old = o;
            hadOld = true;
        }
        setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
    ~UserPresetHome()
    {
        if (hadOld)
            setenv("XDG_DATA_HOME", old.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    UserPresetHome(const UserPresetHome&) = delete;
    UserPresetHome& operator=(const UserPresetHome&) = delete;

    // The user preset folder (not created).
    std::string dir() const { return root + "/kestrel/user-presets"; }
    // Writes a file into the folder (created when missing); returns its path.
    std::string write(const std::string& file, const std::string& text) const
    {
        std::filesystem::create_directories(dir());
        const std::string path = dir() + "/" + file;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};
