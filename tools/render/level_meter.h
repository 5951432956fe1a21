#pragma once
#include <cstdint>
#include <vector>

namespace render {

// Input and output levels of a render: whole-file peak and RMS, and RMS in short
// windows (10 ms by default) for the plot and the gain change between them.
class LevelMeter {
public:
    explicit LevelMeter(double sampleRate, double windowSeconds = 0.010);

    // Interleaved, time-aligned blocks of input and output.
    void add(const float* in, int inChannels, const float* out, int outChannels, int64_t frames);
    void finish();  // closes the last, partial window

    static constexpr double FLOOR_DB = -120.0;
    // Windows whose input is below this are left out of the gain change: it says
    // nothing about the processing while there is next to no signal.
    static constexpr double GAIN_GATE_DB = -60.0;

    double windowSeconds() const { return windowFrames_ / sampleRate_; }
    const std::vector<float>& inputDb() const { return inDb_; }
    const std::vector<float>& outputDb() const { return outDb_; }
    // Output minus input level per window; NaN where the input is below the gate.
    std::vector<float> gainChangeDb() const;

    double inputPeakDb() const;
    double outputPeakDb() const;
    double inputRmsDb() const;
    double outputRmsDb() const;

    // The gain change of the largest magnitude and the time of its window (NaN/0 when
    // no window is above the gate).
    struct Extreme {
        double db;
        double seconds;
    };
    Extreme largestGainChange() const;
    // The median over the windows above the gate (NaN when there are none).
    double medianGainChange() const;

private:
    void closeWindow();

    double sampleRate_;
    int64_t windowFrames_;
    int64_t inWindowFrames_ = 0;
    double winIn_ = 0, winOut_ = 0;        // sums of squares, per channel averaged
    double sumIn_ = 0, sumOut_ = 0;        // whole file
    int64_t frames_ = 0;
    double peakIn_ = 0, peakOut_ = 0;
    std::vector<float> inDb_, outDb_;
};

double toDb(double linear);

}  // namespace render
