// Temporary stand-in until the amplifier preparation lands: no amplifier is built, so an
// active instance keeps null amplifiers and process silences its outputs.
#include "plugin/amp_prep.h"

#include "plugin/velaplugin.h"

std::mutex g_protoM;

std::unique_ptr<vela::Amp> newAmp(double, int, const std::atomic<bool>*) { return nullptr; }

void rebuildWorker(Plugin* p, double, int)
{
    p->rebuildPending.store(false);
    p->workerRunning.store(false);
}
