#pragma once
#include <chrono>

namespace render {

// A one-line progress bar on stderr, redrawn at most ten times a second.
// Does nothing unless enabled (a terminal, not quiet, a file worth waiting for).
class ProgressBar {
public:
    ProgressBar(bool enabled, double totalSeconds);
    ~ProgressBar();
    void update(double doneSeconds);
    void finish();  // erases the bar

    // True when stderr is a terminal.
    static bool stderrIsTerminal();

private:
    void draw(double doneSeconds);

    bool enabled_;
    bool drawn_ = false;
    double total_;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace render
