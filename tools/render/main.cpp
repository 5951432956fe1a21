// kestrel-render: renders audio files through a CLAP plug-in (Kestrel by default),
// offline, with parameters, state and automation, and reports what the plug-in did.
#include "tools/render/automation.h"
#include "tools/render/clap_module.h"
#include "tools/render/demo_signal.h"
#include "tools/render/file_identity.h"
#include "tools/render/hosted_plugin.h"
#include "tools/render/learned_peak.h"
#include "tools/render/module_presets.h"
#include "tools/render/oversampling.h"
#include "tools/render/param_lookup.h"
#include "tools/render/progress_bar.h"
#include "tools/render/render_error.h"
#include "tools/render/renderer.h"
#include "tools/render/sound_file.h"
#include "tools/render/state_text.h"
#include "tools/render/text_file.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace render;
namespace fs = std::filesystem;

volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int) { g_interrupted = 1; }

struct Args {
    std::string input, output;
    std::string plugin, pluginId;
    std::vector<std::string> sets;
    bool listParams = false;
    bool listPresets = false;
    std::string preset;
    std::string state, saveState, automation;
    uint32_t block = 256;
    double tail = 0.5;
    double preroll = 0.25;
    std::string format, plot, demo;
    bool quiet = false;
    bool unlearned = false;
    std::string oversampleText;
    int oversample = 0;  // from --oversample; 0: the plug-in's own offline choice
};

std::string paramTable(const HostedPlugin& plugin) {
    std::string s;
    char line[1024];
    std::snprintf(line, sizeof line, "%4s  %-40s %-36s %s\n", "id", "name", "value", "range (default)");
    s += line;
    for (const auto& p : plugin.params()) {
        std::string range = plugin.valueText(p.id, p.min) + " .. " + plugin.valueText(p.id, p.max) + " (" +
                            plugin.valueText(p.id, p.def) + ")";
        std::snprintf(line, sizeof line, "%4u  %-40s %-36s %s\n", p.id, p.name.c_str(),
                      plugin.valueText(p.id, plugin.value(p.id)).c_str(), range.c_str());
        s += line;
    }
    return s;
}

// The parameters that differ from their defaults, for the plot's subtitle.
std::string changedParams(const HostedPlugin& plugin) {
    std::string s;
    for (const auto& p : plugin.params()) {
        double v = plugin.value(p.id);
        if (v == p.def) continue;
        s += (s.empty() ? "" : " · ") + p.name + " " + plugin.valueText(p.id, v);
    }
    return s.empty() ? "default settings" : s;
}

// The command line's options, into a.
CLI::Option* addOptions(CLI::App& app, Args& a) {
    app.add_option("INPUT", a.input, "Audio file to process (WAV, FLAC, AIFF, Ogg...)");
    app.add_option("OUTPUT", a.output, "Where to write the result; the type follows the extension (WAV: 32-bit float)");
    app.add_option("-p,--plugin", a.plugin, "The .clap module (default: Kestrel.clap beside this program, in ~/.clap or /usr/lib/clap)");
    app.add_option("--plugin-id", a.pluginId, "Plug-in id inside the module (default: its only plug-in)");
    app.add_option("-s,--set", a.sets, "Set a parameter: NAME=VALUE, with the name, id or an unambiguous prefix and the value as the plug-in writes it, e.g. \"Ratio=8:1\" (repeatable)")
        ->allow_extra_args(false);
    app.add_flag("-l,--list-params", a.listParams, "Print the parameters with their current values (after --state and --set)");
    app.add_option("--state", a.state, "Load a saved plug-in state before rendering");
    CLI::Option* presetOption = app.add_option("--preset", a.preset, "Load one of the plug-in's presets by name (after --state, before --set)");
    app.add_flag("--list-presets", a.listPresets, "Print the plug-in's presets with their descriptions");
    app.add_option("--save-state", a.saveState, "Write the plug-in state after rendering (or, without files to render, after --state/--set)");
    app.add_option("-a,--automation", a.automation, "Parameter automation: lines \"SECONDS PARAMETER VALUE\", e.g. \"2.5 Output level (dB) -6\"");
    app.add_option("-b,--block", a.block, "Frames per processing block")->capture_default_str()->check(CLI::Range(1u, 65536u));
    app.add_option("--tail", a.tail, "Seconds of silence rendered after the input, so the release is heard")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 600.0));
    app.add_option("--preroll", a.preroll,
                   "Seconds of silence the plug-in processes before the input (not written), as in a DAW before playback")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 60.0));
    app.add_option("-f,--format", a.format, "Output type TYPE[:SAMPLES]: wav, flac, aiff or ogg; pcm16, pcm24 or float");
    app.add_option("--plot", a.plot, "Write a PNG of input and output level and the gain change over time");
    app.add_option("--demo", a.demo, "Synthesise a short test piece, render it to this file and plot it (no INPUT needed)");
    app.add_flag("--unlearned", a.unlearned, "Start with no learned input peak, as a fresh instance does");
    app.add_option("--oversample", a.oversampleText,
                   "Run the circuit at N = 1, 2 or 4 times the file's rate: the plug-in's offline oversampling, "
                   "set in its state (after --state)")
        ->type_name("N");
    app.add_flag("-q,--quiet", a.quiet, "No progress bar and no summary");
    app.set_version_flag("--version", std::string("kestrel-render ") + KESTREL_RENDER_VERSION);
    return presetOption;
}

// What a run does, decided from the options before anything is loaded or written.
struct Plan {
    bool demo = false, haveFiles = false, rendering = false;
    std::string modulePath;
    std::string demoInput;  // the demo's synthesised input, beside its output
};

// Refuses contradictory options and any file the run would destroy, before any work.
Plan plan(Args& a) {
    Plan p;
    p.demo = !a.demo.empty();
    p.haveFiles = !a.input.empty() || !a.output.empty();
    if (p.demo && p.haveFiles) throw RenderError("--demo writes its own input; give either --demo OUT.wav or INPUT OUTPUT");
    if (p.haveFiles && (a.input.empty() || a.output.empty())) throw RenderError("give both an INPUT and an OUTPUT file");
    p.rendering = p.demo || p.haveFiles;
    if (!p.rendering && !a.listParams && !a.listPresets && a.saveState.empty())
        throw RenderError("nothing to do: give INPUT OUTPUT, --demo OUT.wav, --list-params or --list-presets (see --help)");

    p.modulePath = a.plugin.empty() ? defaultModulePath() : a.plugin;
    if (p.modulePath.empty())
        throw RenderError("Kestrel.clap not found beside kestrel-render, in ~/.clap or in /usr/lib/clap; name a module with --plugin");

    // The demo writes its input beside its output, and a plot unless one is named.
    if (p.demo) {
        fs::path stem = fs::path(a.demo).parent_path() / fs::path(a.demo).stem();
        p.demoInput = stem.string() + "-input.wav";
        if (a.plot.empty()) a.plot = stem.string() + ".png";
    }
    // Files the run reads are listed too: an output aimed at one would destroy it. Saving the
    // state over the --state file is an update, and allowed.
    checkDistinctFiles({{"INPUT", a.input, false},
                        {"OUTPUT", a.output},
                        {"--demo", a.demo},
                        {"the demo's input file", p.demoInput},
                        {"--plot", p.rendering ? a.plot : ""},
                        {"--save-state", a.saveState, true, "--state"},
                        {"--state", a.state, false},
                        {"--automation", a.automation, false},
                        {"--plugin", a.plugin, false}});

    // Check everything that will be written before spending time on a render.
    if (!a.saveState.empty()) checkWritablePath(a.saveState, "state file");
    if (p.demo) checkWritablePath(a.demo, "output");
    if (p.haveFiles) checkWritablePath(a.output, "output");
    return p;
}

// The state, the preset, the oversampling and the --set values into the plug-in, in that order;
// true when the state carried a learned input peak of its own.
bool configure(HostedPlugin& plugin, const Args& a, const ModulePreset* preset) {
    bool stateHasPeak = false;
    if (!a.state.empty()) {
        const std::string text = readTextFile(a.state, "state file");
        stateHasPeak = stateHasKey(text, LEARNED_PEAK_KEY);
        // Checked only against a plug-in whose own state has this form; others may keep bytes.
        if (plugin.hasState() && isKeyNumberState(plugin.saveState())) std::cerr << stateWarnings(text, a.state);
        plugin.loadState(text, a.state);
    }
    if (preset) plugin.loadPreset(*preset);
    if (a.oversample) setOfflineOversampling(plugin, a.oversample);
    std::vector<ParamChange> changes;
    for (const auto& s : a.sets) {
        auto [name, text] = splitAssignment(s);
        const ParamInfo& p = findParam(plugin.params(), name);
        changes.push_back({p.id, parseValue(p, text, codecFor(plugin, p)), 0});
    }
    plugin.setParams(changes);
    plugin.drainMainThread();
    return stateHasPeak;
}

// Synthesises the demo's input file.
void writeDemoInput(const std::string& path, bool quiet) {
    checkWritablePath(path, "demo input");
    SoundWriter w(path, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 48000, 1);
    auto sig = demoSignal(48000);
    w.write(sig.data(), static_cast<int64_t>(sig.size()));
    w.commit();
    if (!quiet) std::cout << "demo    synthesised test piece: " << path << "\n";
}

// Renders the input through the plug-in and reports what it did.
void render(HostedPlugin& plugin, const ClapModule& module, const Args& a, const Plan& p, RenderOptions& o,
            bool stateHasPeak) {
    if (p.demo) {
        o.input = p.demoInput;
        o.output = a.demo;
        writeDemoInput(o.input, a.quiet);
    } else {
        o.input = a.input;
        o.output = a.output;
    }
    o.block = a.block;
    o.tailSeconds = a.tail;
    o.prerollSeconds = a.preroll;
    o.format = a.format;
    o.plotPath = a.plot;
    o.progress = !a.quiet && ProgressBar::stderrIsTerminal();
    o.interrupted = &g_interrupted;
    const auto* d = plugin.descriptor();
    o.plotTitle = std::string(d->name ? d->name : d->id) + (d->version ? std::string(" ") + d->version : "") + ":  " +
                  fs::path(o.input).filename().string() + "  \u2192  " + fs::path(o.output).filename().string();
    o.plotSubtitle = changedParams(plugin) + (o.automation.empty() ? "" : " · with automation");
    if (o.plotSubtitle.size() > 190) o.plotSubtitle = o.plotSubtitle.substr(0, 187) + "...";

    // Before the first sample the plug-in knows the file's peak, as it would in a project
    // that has played once, so the first hit is not driven harder than the loudest.
    if (!a.unlearned && !stateHasPeak) {
        const double peak = soundFilePeak(o.input);
        if (teachLearnedPeak(plugin, peak)) o.taughtPeak = peak;
    }
    // The offline factor is the one in force only when the plug-in took the offline mode.
    if (plugin.rendersOffline()) o.oversample = offlineOversampling(plugin);

    RenderResult r = renderFile(plugin, o);
    if (!a.quiet) {
        std::cout << "plug-in " << (d->name ? d->name : d->id) << " " << (d->version ? d->version : "") << " from "
                  << module.path() << "\n"
                  << renderSummary(o, r);
    }
    // Warnings go to stderr even when quiet: they say the output may not be what was wanted.
    std::cout.flush();
    std::cerr << renderWarnings(o, r);
}

int run(int argc, char** argv) {
    Args a;
    CLI::App app{"Renders audio files through the Kestrel CLAP plug-in (or another CLAP effect) without a DAW.\n"
                 "Example: kestrel-render in.wav out.wav --set \"Ratio=8:1\" --set \"Input=6.5\" --plot out.png",
                 "kestrel-render"};
    CLI::Option* presetOption = addOptions(app, a);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version print and succeed; every refusal is one line like the others.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::string why = e.what();
        for (char& c : why)
            if (c == '\n') c = ' ';
        throw RenderError(why + " (see --help)");
    }
    if (app.count("--oversample") > 0) a.oversample = parseOversample(a.oversampleText);
    const Plan p = plan(a);

    ClapModule module(p.modulePath);
    std::vector<std::string> unreadable;
    const std::vector<ModulePreset> presets = a.listPresets || presetOption->count() > 0
        ? modulePresets(module, &unreadable)
        : std::vector<ModulePreset>{};
    for (const auto& u : unreadable) std::cerr << "warning: preset skipped: " << u << "\n";
    if (a.listPresets) {
        if (presets.empty()) std::cout << "no presets in " << module.path() << "\n";
        for (const auto& pr : presets)
            std::cout << pr.name << "\n    " << (pr.description.empty() && !pr.location.empty() ? "from " + pr.location : pr.description) << "\n";
        if (!p.rendering && !a.listParams && a.saveState.empty()) return 0;
    }
    // An empty name is a mistake (an unset shell variable), not a request for no preset.
    const ModulePreset* preset = presetOption->count() == 0 ? nullptr : &findPreset(presets, a.preset);
    HostedPlugin plugin(module, module.find(a.pluginId));
    const bool stateHasPeak = configure(plugin, a, preset);

    RenderOptions o;
    if (!a.automation.empty())
        o.automation = parseAutomation(readTextFile(a.automation, "automation file"), a.automation, plugin.params(),
                                       [&plugin](const ParamInfo& pi) { return codecFor(plugin, pi); });

    if (a.listParams) {
        std::cout << plugin.descriptor()->name << " " << (plugin.descriptor()->version ? plugin.descriptor()->version : "")
                  << " (" << plugin.descriptor()->id << ") from " << module.path() << "\n"
                  << paramTable(plugin);
        if (!p.rendering && a.saveState.empty()) return 0;
    }
    if (p.rendering) render(plugin, module, a, p, o, stateHasPeak);
    if (!a.saveState.empty()) {
        writeTextFile(a.saveState, plugin.saveState());
        if (!a.quiet && p.rendering) std::cout << "state   " << a.saveState << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C, kill and a closed terminal all stop the render the same way, so the writers'
    // destructors remove their temporary files.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    try {
        return run(argc, argv);
    } catch (const render::RenderError& e) {
        std::cout.flush();
        std::fprintf(stderr, "kestrel-render: error: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel-render: error: %s\n", e.what());
        return 2;
    }
}
