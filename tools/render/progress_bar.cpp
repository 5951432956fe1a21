/*
 * Draws and erases a render's progress line on stderr. update() skips calls that come within 100
 * ms of the last drawing and hands the rest to draw(), which rewrites the line after a carriage
 * return and sets drawn_. finish() acts only while drawn_ is set, so the destructor can follow an
 * explicit finish() without erasing twice.
 */
#include "tools/render/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace render {

ProgressBar::ProgressBar(bool enabled, double totalSeconds)
    : enabled_(enabled && totalSeconds > 0), total_(totalSeconds), start_(std::chrono::steady_clock::now()),
      last_(start_) {}

ProgressBar::~ProgressBar() { finish(); }

bool ProgressBar::stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ProgressBar::update(double doneSeconds) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(doneSeconds);
}

void ProgressBar::draw(double doneSeconds) {
    const int width = 32;
    double f = std::clamp(doneSeconds / total_, 0.0, 1.0);
    // Truncation keeps the last '#' back until the end: 99% gives 31 of 32.
    int filled = static_cast<int>(f * width);
    std::string bar(filled, '#');
    bar.append(width - filled, '-');
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double speed = elapsed > 0 ? doneSeconds / elapsed : 0;
    std::fprintf(stderr, "\r[%s] %3.0f%%  %.1f / %.1f s  %.1fx realtime ", bar.c_str(), f * 100, doneSeconds, total_,
                 speed);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%*s\r", 80, "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace render
