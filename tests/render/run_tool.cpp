/*
 * Runs a program as a child process with its output redirected into two temporary files, waits for
 * it to end, then reads both files back and removes them. runTool takes the same path as
 * runToolAndSignal with signal 0, which skips the polling and goes straight to a blocking wait.
 * stateOf builds on readText to turn key=value lines into a map.
 */
#include "tests/render/run_tool.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rendertest {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ToolRun runToolAndSignal(const std::string& program, const std::vector<std::string>& args, int signal,
                         const std::function<bool()>& ready) {
    char outName[] = "/tmp/render-test-out-XXXXXX";
    char errName[] = "/tmp/render-test-err-XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    ToolRun r;
    pid_t pid = fork();
    if (pid == 0) {
        // Files rather than pipes take the output, so a child that writes a lot cannot stall on a
        // full pipe.
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    if (signal != 0) {
        bool exited = false;
        for (int i = 0; i < 2000 && !ready(); ++i) {
            // A child reaped here must not be signalled or waited for again.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            usleep(10000);
        }
        if (!exited) kill(pid, signal);
        if (!exited) waitpid(pid, &status, 0);
    } else {
        waitpid(pid, &status, 0);
    }
    close(outFd);
    close(errFd);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outName);
    r.err = slurp(errName);
    unlink(outName);
    unlink(errName);
    return r;
}

ToolRun runTool(const std::string& program, const std::vector<std::string>& args) {
    return runToolAndSignal(program, args, 0, [] { return true; });
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> stateOf(const std::string& path) {
    std::map<std::string, std::string> m;
    std::istringstream in(readText(path));
    // Splits at the first '=': a=b=c gives key a and value b=c, and a repeated key keeps its last
    // value.
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    return m;
}

}  // namespace rendertest
