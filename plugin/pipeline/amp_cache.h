#pragma once
// The process-wide prototype cache: one settled amplifier per sample rate, built the first
// time that rate is used and copied for every later activation and rebuild, so that only the
// first activation at a rate pays for settling a circuit from power-on.
#include <atomic>
#include <memory>

#include "model/amp.h"

// A copy of the settled prototype for sampleRate (default settings), built on the calling
// thread on first use; null when `cancel` was set during that build. Any thread but the
// audio thread.
std::unique_ptr<vela::Amp> newAmp(double sampleRate, const std::atomic<bool>* cancel);
