// Soak run (scripts/soak.sh, not part of the suite): stereo processing with both stages, random
// automation every block in bursts with short rests between them (so that rebuild workers run
// and their amplifiers get handed over and freed), and a simulated main thread delivering the
// plug-in's callbacks. Logs the resident memory once a minute and fails when it grows by more
// than the allowed amount after the first minute.
// Usage: kestrel_soak [seconds=3600] [allowed growth in kB=1024]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

#include "tests/host/testhost.h"

namespace {

long residentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600;
    const long allowedKb = argc > 2 ? std::atol(argv[2]) : 1024;
    constexpr uint32_t N = 256;
    constexpr double RATE = 48000;

    th::Host host;
    th::Instance inst(host);
    const clap_plugin* p = inst.p;
    th::MainThread main(host, p);
    bool ok = false;
    main.run([&] { ok = p->activate(p, RATE, 1, N); });
    if (!ok) {
        std::fprintf(stderr, "activation failed\n");
        return 2;
    }
    p->start_processing(p);

    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> uni(0, 1);
    const auto* params = inst.params();
    th::Bus32 in(2, N), out(2, N);
    th::InEvents ev;
    ev.param(10, 1);  // STACK on for the whole run
    uint64_t at = 0, blocks = 0, bad = 0;
    double peak = 0;

    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto nextLog = t0;
    long baseKb = -1, maxKb = 0;
    int minute = 0;
    for (;;) {
        const double t = std::chrono::duration<double>(clock::now() - t0).count();
        if (clock::now() >= nextLog) {
            const long kb = residentKb();
            if (minute == 1) baseKb = kb;
            if (minute >= 1) maxKb = std::max(maxKb, kb);
            std::printf("minute %3d  rss %ld kB  blocks %llu  audio %.0f s  peak %.3g\n", minute, kb,
                        (unsigned long long)blocks, double(at) / RATE, peak);
            std::fflush(stdout);
            ++minute;
            nextLog += std::chrono::minutes(1);
        }
        if (t >= seconds) break;

        // Different material on the two channels so both amplifiers run.
        for (uint32_t j = 0; j < N; ++j, ++at) {
            const double s = double(at) / RATE;
            const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * s);
            in.ch(0)[j] = float(0.6 * env * std::sin(2 * M_PI * 110 * s));
            in.ch(1)[j] = float(0.3 * std::sin(2 * M_PI * 740 * s) + 0.05 * (uni(rng) - 0.5));
        }
        // Bursts of 20 s automating every block, then 2 s at rest.
        if (std::fmod(t, 22.0) < 20.0) {
            for (int k = 0; k < 3; ++k) {
                clap_param_info info{};
                const clap_id id = clap_id(rng() % 19);
                if (id == 10) continue;
                params->get_info(p, id, &info);
                double v = info.min_value + uni(rng) * (info.max_value - info.min_value);
                if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
                ev.param(id, v);
            }
        }
        th::Block b(N, &in, &out, &ev);
        b.run(p);
        ev.clear();
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t j = 0; j < N; ++j) {
                const double s = out.ch(c)[j];
                if (!std::isfinite(s) || std::fabs(s) > 1000) ++bad;
                else peak = std::max(peak, std::fabs(s));
            }
        ++blocks;
    }
    p->stop_processing(p);
    main.run([&] { p->deactivate(p); });

    const long growth = baseKb < 0 ? 0 : maxKb - baseKb;
    std::printf("done: %llu blocks, %.0f s of audio, bad samples %llu, rss after minute 1 %ld kB, "
                "max %ld kB, growth %ld kB (allowed %ld)\n",
                (unsigned long long)blocks, double(at) / RATE, (unsigned long long)bad, baseKb,
                maxKb, growth, allowedKb);
    return (bad == 0 && growth <= allowedKb) ? 0 : 1;
}
