/*
 * Supplies audio tests with a repeatable stereo or multichannel signal, float file reading and
 * writing through libsndfile, and a scratch directory that lives as long as its object. The format
 * code read from a file travels in the Audio value, so writing that value back reuses it.
 */
#include "tests/render/audio_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace rendertest {

Audio testSignal(int sampleRate, int channels, double seconds) {
    Audio a;
    a.sampleRate = sampleRate;
    a.channels = channels;
    const int64_t n = std::llround(seconds * sampleRate);
    a.samples.resize(static_cast<size_t>(n) * channels);
    uint32_t seed = 12345;
    // Channel 0 is written for every frame, so channels must be at least 1.
    for (int64_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        // Ramps up over the first 50 ms: at t = 0.025 the gain is 0.5.
        double env = std::min(1.0, t / 0.05);
        a.samples[static_cast<size_t>(i) * channels] = static_cast<float>(0.5 * env * std::sin(2 * M_PI * 440 * t));
        for (int c = 1; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of seed map to [-1, 1), giving noise within 0.2 of zero.
            a.samples[static_cast<size_t>(i) * channels + c] = static_cast<float>(0.2 * ((seed >> 8) / 8388608.0 - 1.0));
        }
    }
    return a;
}

Audio readAudio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        // Records a failure without aborting; the caller gets zero channels and no samples.
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        a.channels = 0;
        return a;
    }
    a.sampleRate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

void writeAudio(const std::string& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.sampleRate;
    info.channels = a.channels;
    info.format = a.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // On failure this returns from writeAudio only; the caller keeps running.
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_writef_float(f, a.samples.data(), a.frames());
    sf_close(f);
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char name[] = "/tmp/kestrel-render-test-XXXXXX";
    path_ = mkdtemp(name);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    // Directory iteration order is unspecified; sorting makes comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace rendertest
