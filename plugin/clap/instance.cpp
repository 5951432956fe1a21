/*
 * Wires an instance's parts together and merges main-thread wake-ups into one callback.
 */
#include "plugin/clap/instance.h"

namespace {

void wakeMain(void* p) { ask_main(static_cast<Plugin*>(p)); }

}  // namespace

Plugin::Plugin(const clap_host* h) : host(h), rebuilder(shared, wakeMain, this), audio(shared, rebuilder)
{
    plugin.plugin_data = this;
}

void Plugin::joinWorker()
{
    rebuilder.join();
    audio.forgetRebuild();
}

void ask_main(Plugin* p)
{
    // Of several concurrent callers, exchange lets at most one reach the host.
    if (p->mainRequested.exchange(true)) return;
    const clap_host* h = p->host;
    if (h && h->request_callback) h->request_callback(h);
}
