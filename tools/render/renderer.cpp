/*
 * Streams an audio file through a plug-in block by block, writes the result lined up with the
 * input, and describes the run in text. renderFile checks options and ports, activates the plug-in
 * and runs the silent pre-roll. It then loops: read, spread over the plug-in's channels, process
 * with the automation due in that block, drop the latency, write and meter. What it measures
 * collects in one RenderResult, which renderSummary and renderWarnings only read afterwards. The
 * audio gets its final name at the closing commit, so an exception earlier in the run leaves no
 * new output file.
 */
#include "tools/render/renderer.h"

#include "tools/render/level_plot.h"
#include "tools/render/progress_bar.h"
#include "tools/render/render_error.h"
#include "tools/render/text_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>

namespace render {

namespace {

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

// A level at or below the meter's floor counts as silence. Both forms give the number six columns,
// so the input and output lines of the summary stay aligned.
std::string dbfs(double db) {
    if (db <= LevelMeter::FLOOR_DB) return "  -inf dBFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6.1f dBFS", db);
    return buf;
}

}  // namespace

// Refuses an input without channels or frames and one the plug-in cannot take, and sets up its
// ports and the output's format and channels.
void checkInputAndPorts(HostedPlugin& plugin, const RenderOptions& o, RenderResult& r) {
    // The caller must have filled r.input from the reader already; the checks below rest on it.
    const int fileCh = r.input.channels;
    if (fileCh < 1) throw RenderError("input file " + o.input + " has no channels");
    // Only the tail would be rendered: silence the user did not ask for.
    if (r.input.frames <= 0)
        throw RenderError("input file " + o.input + " has no audio frames" +
                          (r.input.declaredFrames > 0
                               ? " (its header promises " + std::to_string(r.input.declaredFrames) + ")"
                               : std::string()));

    // Both calls come before the plug-in is configured or activated, so a bad format or plot path
    // fails at once rather than after a whole render.
    r.outputFormat = chooseOutputFormat(o.output, r.input.format, o.format);
    if (!o.plotPath.empty()) checkWritablePath(o.plotPath, "plot");

    r.ports = plugin.configurePorts(static_cast<uint32_t>(fileCh));
    const uint32_t inCh = r.ports.inChannels, outCh = r.ports.outChannels;
    if (inCh == 0 || outCh == 0)
        throw RenderError(std::string("plug-in \"") + plugin.descriptor()->id + "\" has no main audio input and output");
    // Fewer file channels than plug-in inputs are fine, because renderFile repeats the last one.
    // More would mean leaving audio out, so that is refused.
    if (static_cast<uint32_t>(fileCh) > inCh)
        throw RenderError("input file " + o.input + " has " + std::to_string(fileCh) + " channels; the plug-in takes " +
                          std::to_string(inCh));
    // A mono file through a plug-in with stereo output gives min(1, 2) = 1, so only the first
    // plug-in output is written.
    r.outputChannels = std::min<int>(fileCh, static_cast<int>(outCh));
}

// Silence the plug-in processes before the input, as a DAW runs it before playback.
void preroll(HostedPlugin& plugin, const RenderOptions& o, double fs, std::vector<std::vector<float>>& inBuf,
             std::vector<float*>& inPtr, std::vector<float*>& outPtr, const std::vector<ParamChange>& events) {
    const uint32_t inCh = static_cast<uint32_t>(inPtr.size()), outCh = static_cast<uint32_t>(outPtr.size());
    // 0.25 s at 48000 Hz is 12000 frames: with blocks of 256 that makes 46 full blocks and a last
    // one of 224. Zero seconds skips the loop.
    for (int64_t left = std::llround(o.prerollSeconds * fs); left > 0;) {
        if (o.interrupted && *o.interrupted) throw RenderError("interrupted; no output written");
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(o.block, left));
        for (auto& ch : inBuf) std::fill(ch.begin(), ch.begin() + n, 0.0f);
        // The caller passes its event list while it is still empty, so no automation reaches the
        // plug-in here. The output buffers are simply overwritten by the next call.
        if (plugin.process(inPtr.data(), inCh, outPtr.data(), outCh, n, events) == CLAP_PROCESS_ERROR)
            throw RenderError("the plug-in reported a processing error during the pre-roll; no output written");
        plugin.serviceMainThread();
        left -= n;
    }
}

// The automation points of the block [pos, pos + n) as its parameter events; next is the first
// point not yet sent.
void blockEvents(const std::vector<AutomationPoint>& points, size_t& next, int64_t pos, uint32_t n, double fs,
                 std::vector<ParamChange>& events) {
    events.clear();
    // Points must be sorted by frame, since the loop stops at the first one beyond this block.
    // With pos 512 and n 256, a point at frame 600 is sent with offset 88, and one at 768 waits
    // for the next block.
    while (next < points.size() && automationFrame(points[next], fs) < pos + n) {
        const AutomationPoint& a = points[next++];
        // A point that lies before the block is moved to its first frame, because the offset is
        // unsigned and a negative difference would wrap to a huge number.
        int64_t frame = std::max<int64_t>(automationFrame(a, fs), pos);
        events.push_back({a.id, a.value, static_cast<uint32_t>(frame - pos)});
    }
}

RenderResult renderFile(HostedPlugin& plugin, const RenderOptions& o) {
    if (o.block < 1 || o.block > 65536) throw RenderError("--block must be between 1 and 65536 frames");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(o.tailSeconds >= 0 && o.tailSeconds <= 600)) throw RenderError("--tail must be between 0 and 600 seconds");
    if (!(o.prerollSeconds >= 0 && o.prerollSeconds <= 60)) throw RenderError("--preroll must be between 0 and 60 seconds");

    SoundReader reader(o.input);
    RenderResult r;
    r.input = reader.info();
    checkInputAndPorts(plugin, o, r);
    const int fileCh = r.input.channels;
    const double fs = r.input.sampleRate;
    const uint32_t inCh = r.ports.inChannels, outCh = r.ports.outChannels;

    const auto activation = std::chrono::steady_clock::now();
    plugin.activate(fs, o.block);
    r.activateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - activation).count();
    // Asked for after activation, since a plug-in's latency can depend on the sample rate and
    // block size it was activated with.
    r.latency = plugin.latency();
    SoundWriter writer(o.output, r.outputFormat, r.input.sampleRate, r.outputChannels);

    const int64_t tailFrames = std::llround(o.tailSeconds * fs);
    // The extra latency frames push the end of the tail out of the plug-in. With 1000 input
    // frames, no tail and a latency of 100, 1100 frames are processed and 1000 written.
    const int64_t total = r.input.frames + tailFrames + r.latency;  // frames to process
    r.outputFrames = r.input.frames + tailFrames;
    r.meter = LevelMeter(fs);

    // Planar buffers for the plug-in, interleaved ones for the files.
    std::vector<std::vector<float>> inBuf(inCh, std::vector<float>(o.block)), outBuf(outCh, std::vector<float>(o.block));
    std::vector<float*> inPtr(inCh), outPtr(outCh);
    for (uint32_t c = 0; c < inCh; ++c) inPtr[c] = inBuf[c].data();
    for (uint32_t c = 0; c < outCh; ++c) outPtr[c] = outBuf[c].data();
    std::vector<float> fileIn(static_cast<size_t>(o.block) * fileCh), fileOut(static_cast<size_t>(o.block) * r.outputChannels);
    // Input waiting for its output to come out of the plug-in's latency, for the meter.
    std::deque<float> pendingIn;

    std::vector<ParamChange> events;
    size_t nextEvent = 0;
    int64_t inputLeft = r.input.frames;
    // The first latency frames that come out after the pre-roll still belong to the pre-roll.
    // Dropping them puts output frame 0 opposite input frame 0.
    int64_t toDrop = r.latency;

    // Renders of three seconds or less get no bar.
    ProgressBar progress(o.progress && r.outputFrames / fs > 3.0, r.outputFrames / fs);
    plugin.startProcessing();
    const auto start = std::chrono::steady_clock::now();
    preroll(plugin, o, fs, inBuf, inPtr, outPtr, events);
    for (int64_t pos = 0; pos < total;) {
        // Polled once per block, so a stop request waits for the current block at most. The throw
        // destroys the writer uncommitted, which removes its temporary file.
        if (o.interrupted && *o.interrupted) throw RenderError("interrupted; no output written");
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(o.block, total - pos));

        int64_t got = 0;
        if (inputLeft > 0) {
            got = reader.read(fileIn.data(), std::min<int64_t>(n, inputLeft));
            // A file shorter than its header says ends here; the rest is silence.
            inputLeft = got > 0 ? inputLeft - got : 0;
            // Counts what was really read, which renderWarnings compares with the header's
            // promise.
            r.inputFramesRead += got;
        }
        // Clears every frame the read did not fill: the rest of a short block, the tail and the
        // latency flush. Without it the previous block's audio would be played again.
        std::fill(fileIn.begin() + got * fileCh, fileIn.begin() + static_cast<int64_t>(n) * fileCh, 0.0f);
        for (uint32_t c = 0; c < inCh; ++c) {
            // Plug-in inputs beyond the file's channels repeat the last one, so a mono file feeds
            // both sides of a stereo plug-in.
            const int src = std::min<int>(static_cast<int>(c), fileCh - 1);
            for (uint32_t f = 0; f < n; ++f) inBuf[c][f] = fileIn[static_cast<size_t>(f) * fileCh + src];
        }

        blockEvents(o.automation, nextEvent, pos, n, fs, events);

        clap_process_status st = plugin.process(inPtr.data(), inCh, outPtr.data(), outCh, n, events);
        if (st == CLAP_PROCESS_ERROR)
            throw RenderError("the plug-in reported a processing error at " + seconds(pos / fs) + "; no output written");
        plugin.serviceMainThread();

        // Output, after the plug-in's latency.
        const uint32_t skip = static_cast<uint32_t>(std::min<int64_t>(toDrop, n));
        // A latency longer than a block is used up over several passes: 600 frames in blocks of
        // 256 drop 256, 256 and 88, and the first two passes write nothing.
        toDrop -= skip;
        const uint32_t m = n - skip;
        for (uint32_t f = 0; f < m; ++f)
            for (int c = 0; c < r.outputChannels; ++c) {
                float y = outBuf[c][skip + f];
                // Replaced before both the file and the meter see it, as one NaN would spoil the
                // level sums. Samples in the dropped latency or in unwritten channels are not
                // counted.
                if (!std::isfinite(y)) {
                    ++r.nonFinite;
                    y = 0;
                }
                fileOut[static_cast<size_t>(f) * r.outputChannels + c] = y;
            }
        // Queues input for frames that will have an output, so the queue takes in outputFrames in
        // total and is empty after the last block. The frames that only flush the latency are left
        // out.
        const int64_t inputFramesThisBlock = std::min<int64_t>(n, std::max<int64_t>(0, r.outputFrames - pos));
        pendingIn.insert(pendingIn.end(), fileIn.begin(), fileIn.begin() + inputFramesThisBlock * fileCh);
        if (m > 0) {
            writer.write(fileOut.data(), m);
            // Takes the oldest m frames, which are the input of the m output frames just written.
            // With a latency of 100, the first block of 256 queues 256, takes 156 and leaves 100
            // waiting.
            std::vector<float> alignedIn(pendingIn.begin(), pendingIn.begin() + static_cast<int64_t>(m) * fileCh);
            pendingIn.erase(pendingIn.begin(), pendingIn.begin() + static_cast<int64_t>(m) * fileCh);
            r.meter.add(alignedIn.data(), fileCh, fileOut.data(), r.outputChannels, m);
        }
        pos += n;
        // Capped because pos runs on through the latency frames, past the length the bar was
        // given.
        progress.update(std::min<double>(pos, r.outputFrames) / fs);
    }
    // Processing has to stop before the plug-in may be deactivated.
    plugin.stopProcessing();
    r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.finish();
    plugin.deactivate();
    // Points never sent are those at or after the last processed frame, latency included.
    r.automationIgnored = static_cast<int>(o.automation.size() - nextEvent);
    r.callbacksAnswered = plugin.callbacksAnswered();
    r.longestPause = plugin.longestPauseSeconds();
    r.pausesOverFifthSecond = plugin.pausesOver(0.2);
    r.meter.finish();

    // The plot comes before the commit, so an exception while writing it discards the audio as
    // well.
    if (!o.plotPath.empty()) writeLevelPlot(o.plotPath, r.meter, o.plotTitle, o.plotSubtitle);
    writer.commit();
    return r;
}

std::string renderSummary(const RenderOptions& o, const RenderResult& r) {
    const double fs = r.input.sampleRate;
    const double inDur = r.input.frames / fs, outDur = r.outputFrames / fs;
    std::string s;
    char line[512];
    std::snprintf(line, sizeof line, "input   %s: %s, %d Hz, %d ch, %s\n", o.input.c_str(), seconds(inDur).c_str(),
                  r.input.sampleRate, r.input.channels, formatName(r.input.format).c_str());
    s += line;
    std::snprintf(line, sizeof line, "output  %s: %s (tail %s), %d ch, %s\n", o.output.c_str(), seconds(outDur).c_str(),
                  seconds(o.tailSeconds).c_str(), r.outputChannels, formatName(r.outputFormat).c_str());
    s += line;
    const std::string oversampling = o.oversample ? ", oversampling " + std::to_string(o.oversample) + "x" : "";
    const std::string latency = r.latency ? ", latency " + std::to_string(r.latency) + " frames compensated" : "";
    // Ten seconds of output made in two seconds of wall clock show as 5.00x; a zero time prints 0
    // instead of dividing by it.
    std::snprintf(line, sizeof line,
                  "render  %.2f s wall clock, %.2fx realtime, blocks of %u frames (activation %.2f s)%s%s\n",
                  r.wallSeconds, r.wallSeconds > 0 ? outDur / r.wallSeconds : 0.0, o.block, r.activateSeconds,
                  oversampling.c_str(), latency.c_str());
    s += line;
    std::snprintf(line, sizeof line, "levels  input  peak %s  RMS %s\n", dbfs(r.meter.inputPeakDb()).c_str(),
                  dbfs(r.meter.inputRmsDb()).c_str());
    s += line;
    std::snprintf(line, sizeof line, "        output peak %s  RMS %s\n", dbfs(r.meter.outputPeakDb()).c_str(),
                  dbfs(r.meter.outputRmsDb()).c_str());
    s += line;
    auto g = r.meter.largestGainChange();
    // NaN is the meter's sign that no window was loud enough to compare.
    if (std::isnan(g.db))
        std::snprintf(line, sizeof line, "gain    no gain change measured (input below %.0f dBFS throughout)\n",
                      LevelMeter::GAIN_GATE_DB);
    else
        std::snprintf(line, sizeof line, "gain    largest gain change %+.1f dB at %.2f s, median %+.1f dB (10 ms windows)\n",
                      g.db, g.seconds, r.meter.medianGainChange());
    s += line;
    // The peak is a linear amplitude, so 0.5 prints as -6.0 dBFS. Zero means none was given and
    // has no logarithm to show.
    if (o.taughtPeak > 0) {
        std::snprintf(line, sizeof line,
                      "start   the plug-in knew the input's peak (%.1f dBFS) from the first sample; --unlearned "
                      "starts without\n",
                      20 * std::log10(o.taughtPeak));
        s += line;
    }
    if (!o.plotPath.empty()) s += "plot    " + o.plotPath + "\n";
    return s;
}

std::string renderWarnings(const RenderOptions& o, const RenderResult& r) {
    std::string s;
    char line[512];
    // declaredFrames is -1 unless the header claims more than the file holds, so the larger value
    // is the promise. With 800 frames present and 1000 declared, the warning names 1000 and 800.
    const int64_t promised = std::max(r.input.frames, r.input.declaredFrames);
    if (r.inputFramesRead < promised)
        s += "warning: " + o.input + " ends early: its header promises " + std::to_string(promised) + " frames, " +
             std::to_string(r.inputFramesRead) + " were read\n";
    // A silent input explains a silent output, so only sound that went missing is reported.
    if (r.meter.outputPeakDb() <= LevelMeter::FLOOR_DB && r.meter.inputPeakDb() > LevelMeter::FLOOR_DB)
        s += "warning: the output is silent\n";
    if (r.pausesOverFifthSecond > 0) {
        std::snprintf(line, sizeof line,
                      "warning: the machine was busy: %d pause(s) over 0.2 s between blocks (longest %.2f s); a "
                      "plug-in that watches the clock may have restarted there\n",
                      r.pausesOverFifthSecond, r.longestPause);
        s += line;
    }
    if (r.nonFinite > 0)
        s += "warning: the plug-in produced " + std::to_string(r.nonFinite) + " NaN or infinite samples (written as 0)\n";
    if (r.automationIgnored > 0)
        s += "warning: " + std::to_string(r.automationIgnored) + " automation change(s) after the end were ignored\n";
    // Float formats keep samples above full scale, so the warning is limited to integer ones. A
    // peak of exactly 0 dBFS passes.
    if (formatClips(r.outputFormat) && r.meter.outputPeakDb() > 0)
        s += "warning: the output peaks above 0 dBFS and was clipped in the " + formatName(r.outputFormat) + " file\n";
    return s;
}

}  // namespace render
