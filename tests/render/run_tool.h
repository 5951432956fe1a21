#pragma once
#include <string>
#include <vector>

namespace rendertest {

struct ToolRun {
    int code = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
};

// Runs a program with arguments (no shell) and collects its exit status and output.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args);

}  // namespace rendertest
