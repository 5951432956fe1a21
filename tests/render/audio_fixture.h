#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rendertest {

struct Audio {
    int sampleRate = 48000;
    int channels = 1;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
    float at(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame) * channels + channel]; }
};

// Channel 0: a 440 Hz sine at half scale rising from silence; channel 1: quiet noise.
Audio testSignal(int sampleRate, int channels, double seconds);
Audio readAudio(const std::string& path);  // ADD_FAILURE and an empty result if unreadable
void writeAudio(const std::string& path, const Audio& audio);

// A fresh directory under /tmp, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;  // names, sorted
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace rendertest
