#pragma once
// Preparation of settled amplifiers and their lock-free hand-over between threads.
//
// Building an amplifier compiles two circuits and settles them from power-on, which costs far
// more than an audio block, so it never happens on the audio thread. newAmp copies a
// process-wide prototype (built once per sample rate); the rebuild worker prepares a new
// reference amplifier for the current settings and posts it in the one-slot mailbox
// Plugin::builtNode; the audio thread adopts it and pushes whatever it no longer needs onto
// Plugin::retiredNodes, which the main thread frees.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "model/amp.h"

struct Plugin;
struct AmpNode;

// Guards the prototype cache inside newAmp; held only for look-ups, insertions and copies.
extern std::mutex g_protoM;

// A settled amplifier at default settings for `sampleRate`, or null when `cancel` was set
// during a build. Any thread; the first call for a sample rate builds (seconds of work).
std::unique_ptr<vela::Amp> newAmp(double sampleRate, int variant, const std::atomic<bool>* cancel);

// Thread body of the rebuild worker started by pl_main.
void rebuildWorker(Plugin* p, double sampleRate, int variant);

// Audio thread, once per block: adopt a finished rebuild, or ask for one once the circuit
// values have rested for half a second while the reference does not match them.
void handOverAndWatch(Plugin& p, uint32_t frames);

// Lock-free push onto Plugin::retiredNodes (any thread).
void retireNode(Plugin& p, AmpNode* node);
