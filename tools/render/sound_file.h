#pragma once
#include "tools/render/temporary_file.h"

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>

namespace render {

struct SoundInfo {
    int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    int format = 0;  // libsndfile SF_FORMAT_* (major | subtype)
    // What the header declares when that is more than `frames` (a file cut short), else -1.
    int64_t declaredFrames = -1;
};

// Reads an audio file as interleaved floats, block by block.
class SoundReader {
public:
    explicit SoundReader(const std::string& path);  // throws RenderError
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    const SoundInfo& info() const { return info_; }
    // Reads up to `frames` frames; returns how many were read (0 at the end).
    int64_t read(float* interleaved, int64_t frames);  // throws RenderError

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    SoundInfo info_;
};

// Writes an audio file under a temporary name beside the target and renames it when
// commit() is called, so that a failed or interrupted run leaves no partial output.
class SoundWriter {
public:
    SoundWriter(const std::string& path, int format, int sampleRate, int channels);  // throws RenderError
    ~SoundWriter();  // without commit(): removes the temporary file
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void write(const float* interleaved, int64_t frames);  // throws RenderError
    void commit();                                          // throws RenderError
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<TemporaryFile> temp_;
    SNDFILE* file_ = nullptr;
};

// The format of the output file: from --format ("wav", "flac:pcm16", "aiff:float",
// "ogg"...) if given, else from the output's extension, else the input's format.
// WAV defaults to 32-bit float, written as WAVE_FORMAT_EXTENSIBLE (as is any float WAV);
// other containers keep the input's sample format when
// they can hold it. Throws RenderError for anything libsndfile cannot write.
int chooseOutputFormat(const std::string& outputPath, int inputFormat, const std::string& formatOption);

// "WAV 32-bit float", "FLAC 24-bit"...
std::string formatName(int format);

// True when the format stores integers (so samples beyond full scale clip).
bool formatClips(int format);

}  // namespace render
