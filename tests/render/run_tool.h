#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rendertest {

struct ToolRun {
    int code = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// Runs a program with arguments (no shell) and collects its exit status and output.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args);

// Like runTool, but sends `signal` to the program as soon as `ready()` returns true (polled
// every 10 ms for up to 20 s; the signal is sent then anyway).
ToolRun runToolAndSignal(const std::string& program, const std::vector<std::string>& args, int signal,
                         const std::function<bool()>& ready);

// The whole file as a string (empty when it cannot be read).
std::string readText(const std::string& path);

// The "key=value" lines of a saved state file.
std::map<std::string, std::string> stateOf(const std::string& path);

}  // namespace rendertest
