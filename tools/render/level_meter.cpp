/*
 * Gathers peaks and sums of squares frame by frame and turns each full window into one input and
 * one output level in dB. Call add() for the blocks in order, then finish(), then read the
 * results. Windows run on across add() calls, so block size does not affect them.
 */
#include "tools/render/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

// Half scale gives about -6.02 dB; zero, negative and NaN values give the floor.
double toDb(double linear) {
    return linear > 0 ? std::max(LevelMeter::FLOOR_DB, 20.0 * std::log10(linear)) : LevelMeter::FLOOR_DB;
}

LevelMeter::LevelMeter(double sampleRate, double windowSeconds)
    : sampleRate_(sampleRate), windowFrames_(std::max<int64_t>(1, std::llround(sampleRate * windowSeconds))) {}

void LevelMeter::add(const float* in, int inChannels, const float* out, int outChannels, int64_t frames) {
    for (int64_t f = 0; f < frames; ++f) {
        double si = 0, so = 0;
        for (int c = 0; c < inChannels; ++c) {
            double x = in[f * inChannels + c];
            si += x * x;
            peakIn_ = std::max(peakIn_, std::fabs(x));
        }
        for (int c = 0; c < outChannels; ++c) {
            double y = out[f * outChannels + c];
            so += y * y;
            peakOut_ = std::max(peakOut_, std::fabs(y));
        }
        // Power is averaged over the channels: stereo with 1.0 on one side and silence on the
        // other counts as 0.5, about -3 dB.
        si /= std::max(1, inChannels);
        so /= std::max(1, outChannels);
        winIn_ += si;
        winOut_ += so;
        sumIn_ += si;
        sumOut_ += so;
        ++frames_;
        if (++inWindowFrames_ == windowFrames_) closeWindow();
    }
}

void LevelMeter::finish() {
    if (inWindowFrames_ > 0) closeWindow();
}

void LevelMeter::closeWindow() {
    // Dividing by the frames actually held keeps a partial last window at its true level.
    double n = static_cast<double>(inWindowFrames_);
    inDb_.push_back(static_cast<float>(toDb(std::sqrt(winIn_ / n))));
    outDb_.push_back(static_cast<float>(toDb(std::sqrt(winOut_ / n))));
    winIn_ = winOut_ = 0;
    inWindowFrames_ = 0;
}

std::vector<float> LevelMeter::gainChangeDb() const {
    std::vector<float> g(inDb_.size());
    // NaN keeps the place of a gated window, so an index still gives its time.
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = inDb_[i] > GAIN_GATE_DB ? outDb_[i] - inDb_[i] : std::numeric_limits<float>::quiet_NaN();
    return g;
}

double LevelMeter::inputPeakDb() const { return toDb(peakIn_); }
double LevelMeter::outputPeakDb() const { return toDb(peakOut_); }
double LevelMeter::inputRmsDb() const { return frames_ ? toDb(std::sqrt(sumIn_ / frames_)) : FLOOR_DB; }
double LevelMeter::outputRmsDb() const { return frames_ ? toDb(std::sqrt(sumOut_ / frames_)) : FLOOR_DB; }

LevelMeter::Extreme LevelMeter::largestGainChange() const {
    Extreme e{std::numeric_limits<double>::quiet_NaN(), 0};
    auto g = gainChangeDb();
    for (size_t i = 0; i < g.size(); ++i)
        if (!std::isnan(g[i]) && (std::isnan(e.db) || std::fabs(g[i]) > std::fabs(e.db)))
            e = {g[i], static_cast<double>(i) * windowSeconds()};
    return e;
}

double LevelMeter::medianGainChange() const {
    std::vector<float> g;
    for (float x : gainChangeDb())
        if (!std::isnan(x)) g.push_back(x);
    if (g.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(g.begin(), g.end());
    // An even count averages the middle two: -6, -2, 4, 5 gives 1.
    return g.size() % 2 ? g[g.size() / 2] : 0.5 * (g[g.size() / 2 - 1] + g[g.size() / 2]);
}

}  // namespace render
