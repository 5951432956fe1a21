/*
 * Reads and writes audio files through libsndfile as interleaved floats, and chooses and names
 * their formats. SoundReader opens a file and fills info_; chooseOutputFormat() combines the
 * input's format with the output path and the format option into the libsndfile code that
 * SoundWriter is opened with. SoundWriter writes to a temporary path, and commit() must come last,
 * because it closes the file before committing the temporary. formatName() also words the errors
 * here.
 */
#include "tools/render/sound_file.h"

#include "tools/render/render_error.h"
#include "tools/render/wav_header.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace render {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

SoundReader::SoundReader(const std::string& path) : path_(path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw RenderError("input file not found: " + path);
    if (fs::is_directory(path, ec)) throw RenderError("input is a directory, not an audio file: " + path);
    SF_INFO sfi{};
    file_ = sf_open(path.c_str(), SFM_READ, &sfi);
    if (!file_) {
        // With no handle, sf_strerror(nullptr) gives the reason for the failed open. If the file
        // is not readable at all, the system's reason, such as denied permission, replaces it.
        std::string why = sf_strerror(nullptr);
        if (::access(path.c_str(), R_OK) != 0) why = std::strerror(errno);
        throw RenderError("cannot read audio file " + path + ": " + why);
    }
    info_.frames = sfi.frames;
    info_.sampleRate = sfi.samplerate;
    info_.channels = sfi.channels;
    info_.format = sfi.format;
    // Only WAV headers are checked for a promised length. It is stored only when larger than
    // libsndfile's count, so it marks a file that was cut short.
    const int major = sfi.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
        if (int64_t declared = wavDeclaredFrames(path); declared > info_.frames) info_.declaredFrames = declared;
    // Integer files are read as floats in [-1, 1).
    sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

SoundReader::~SoundReader() {
    if (file_) sf_close(file_);
}

int64_t SoundReader::read(float* interleaved, int64_t frames) {
    // Counts are in frames, so the buffer must hold frames times channels floats. A short count
    // without an error is the end of the file and is returned as it is, down to 0; renderFile()
    // relies on this to switch to silence.
    sf_count_t n = sf_readf_float(file_, interleaved, frames);
    if (n < 0 || (n < frames && sf_error(file_) != SF_ERR_NO_ERROR))
        throw RenderError("error reading " + path_ + ": " + sf_strerror(file_));
    return n;
}

SoundWriter::SoundWriter(const std::string& path, int format, int sampleRate, int channels)
    : path_(path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw RenderError("output is a directory: " + path);
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
        throw RenderError("cannot write " + path + ": directory " + parent.string() + " does not exist");
    SF_INFO sfi{};
    sfi.samplerate = sampleRate;
    sfi.channels = channels;
    sfi.format = format;
    // Checks this exact rate and channel count before the temporary file is set up;
    // chooseOutputFormat() tested the format only at 48000 Hz in stereo.
    if (!sf_format_check(&sfi))
        throw RenderError("cannot write " + path + " as " + formatName(format) + " with " + std::to_string(channels) +
                          " channels at " + std::to_string(sampleRate) + " Hz");
    temp_.emplace(path);
    file_ = sf_open(temp_->path().c_str(), SFM_WRITE, &sfi);
    if (!file_) throw RenderError("cannot write " + path + ": " + sf_strerror(nullptr));
    // Integer formats clip cleanly instead of wrapping around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries a time stamp: without it, the same render gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// Closes a file that was not committed. After commit() file_ is null, so the handle is not closed
// twice.
SoundWriter::~SoundWriter() {
    if (file_) sf_close(file_);
}

void SoundWriter::write(const float* interleaved, int64_t frames) {
    if (frames <= 0) return;
    if (sf_writef_float(file_, interleaved, frames) != frames)
        throw RenderError("cannot write " + path_ + ": " + sf_strerror(file_));
}

void SoundWriter::commit() {
    // Closing completes the header and can itself fail, so its result is checked before the
    // temporary is committed. file_ is cleared first, so a throw here does not make the destructor
    // close it again.
    int err = sf_close(file_);
    file_ = nullptr;
    if (err != 0) throw RenderError("cannot write " + path_ + ": " + sf_error_number(err));
    temp_->commit();
}

// The option wins over the extension, and the input's own container is used when neither names a
// type. "FLAC:pcm16" splits into "flac" and "pcm16"; ":pcm24" leaves the type empty and so keeps
// the input's container at 24 bits.
int chooseOutputFormat(const std::string& outputPath, int inputFormat, const std::string& formatOption) {
    std::string type, sub;
    if (!formatOption.empty()) {
        std::string f = lower(formatOption);
        size_t colon = f.find(':');
        type = f.substr(0, colon);
        if (colon != std::string::npos) sub = f.substr(colon + 1);
    } else {
        std::string ext = lower(fs::path(outputPath).extension().string());
        // Drops the leading dot, so "take.WAV" compares as "wav".
        if (!ext.empty()) ext.erase(0, 1);
        if (ext.empty())
            type = "";
        else
            type = ext;
    }
    int major = 0;
    if (type.empty())
        major = inputFormat & SF_FORMAT_TYPEMASK;
    else if (type == "wav")
        major = SF_FORMAT_WAV;
    else if (type == "flac")
        major = SF_FORMAT_FLAC;
    else if (type == "aiff" || type == "aif")
        major = SF_FORMAT_AIFF;
    else if (type == "ogg" || type == "oga")
        major = SF_FORMAT_OGG;
    else if (formatOption.empty())
        throw RenderError("unsupported output file type \"." + type + "\" for " + outputPath +
                          " (use .wav, .flac, .aiff or .ogg, or --format)");
    else
        throw RenderError("unsupported --format \"" + formatOption + "\" (use wav, flac, aiff or ogg, optionally :pcm16, :pcm24 or :float)");

    int subtype = 0;
    if (!sub.empty()) {
        if (sub == "pcm16" || sub == "16")
            subtype = SF_FORMAT_PCM_16;
        else if (sub == "pcm24" || sub == "24")
            subtype = SF_FORMAT_PCM_24;
        else if (sub == "float" || sub == "f32" || sub == "32f")
            subtype = SF_FORMAT_FLOAT;
        else
            throw RenderError("unsupported sample format \"" + sub + "\" in --format (use pcm16, pcm24 or float)");
        if (major == SF_FORMAT_OGG) throw RenderError("--format ogg takes no sample format (Ogg files are Vorbis)");
    } else {
        const int inMajor = inputFormat & SF_FORMAT_TYPEMASK;
        const int inSub = inputFormat & SF_FORMAT_SUBMASK;
        // Defaults when no sample format is given: WAV is float whatever the input was; FLAC keeps
        // 16 or 24 bits and turns anything else into 24. AIFF keeps the input's sample format only
        // if the input was AIFF too, so a 16-bit WAV becomes a 24-bit AIFF.
        switch (major) {
            case SF_FORMAT_WAV: subtype = SF_FORMAT_FLOAT; break;
            case SF_FORMAT_OGG: subtype = SF_FORMAT_VORBIS; break;
            case SF_FORMAT_FLAC:
                subtype = (inSub == SF_FORMAT_PCM_16 || inSub == SF_FORMAT_PCM_24) ? inSub : SF_FORMAT_PCM_24;
                break;
            default:  // AIFF or whatever the input was
                subtype = (major == inMajor && inSub != 0) ? inSub : SF_FORMAT_PCM_24;
                break;
        }
    }
    // Floating-point WAV files carry the extensible format chunk (WAVE_FORMAT_EXTENSIBLE with
    // the IEEE float sub-format), which other tools expect of anything past 16-bit integers.
    if (major == SF_FORMAT_WAV && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)) major = SF_FORMAT_WAVEX;
    // The real rate and channels are not known here, so a common pair stands in to test whether
    // this libsndfile build can write the format at all.
    SF_INFO check{};
    check.samplerate = 48000;
    check.channels = 2;
    check.format = major | subtype;
    if (!sf_format_check(&check))
        throw RenderError("libsndfile cannot write " + formatName(major | subtype) + " files (output " + outputPath + ")");
    return major | subtype;
}

std::string formatName(int format) {
    std::string major;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: major = "WAV"; break;
        case SF_FORMAT_FLAC: major = "FLAC"; break;
        case SF_FORMAT_AIFF: major = "AIFF"; break;
        case SF_FORMAT_OGG: major = "Ogg"; break;
        case SF_FORMAT_W64: major = "W64"; break;
        case SF_FORMAT_CAF: major = "CAF"; break;
        default: {
            // For other containers libsndfile is asked for its own name, with "audio" as the
            // fallback.
            SF_FORMAT_INFO fi{};
            fi.format = format & SF_FORMAT_TYPEMASK;
            major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name ? fi.name : "audio";
        }
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return major + " 8-bit";
        case SF_FORMAT_PCM_16: return major + " 16-bit";
        case SF_FORMAT_PCM_24: return major + " 24-bit";
        case SF_FORMAT_PCM_32: return major + " 32-bit";
        case SF_FORMAT_FLOAT: return major + " 32-bit float";
        case SF_FORMAT_DOUBLE: return major + " 64-bit float";
        case SF_FORMAT_VORBIS: return major + " Vorbis";
        case SF_FORMAT_OPUS: return major + " Opus";
        default: return major;
    }
}

// Float samples can exceed full scale and Vorbis and Opus do not store fixed integer samples, so
// these report false. Any other sub-format counts as clipping, matching the clipping SoundWriter
// turns on.
bool formatClips(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS: return false;
        default: return true;
    }
}

}  // namespace render
