// The block processor on its own, without a host: plain channel pointers and a clock the test
// sets, so that timing rules can be checked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin/pipeline/amp_cache.h"
#include "plugin/pipeline/block_processor.h"
#include "plugin/pipeline/rebuilder.h"
#include "plugin/pipeline/shared.h"

namespace {

struct Processor : ::testing::Test {
    Shared shared;
    Rebuilder rebuilder{shared, [](void*) {}, nullptr};
    BlockProcessor audio{shared, rebuilder};
    std::vector<float> in, out;
    int64_t wallNs = 1'000'000'000;
    uint64_t at = 0;

    Processor() { audio.activate(48000, 8192, newAmp(48000, nullptr)); }

    // One mono block of n frames of a tone (or silence) that starts `gap` seconds after the
    // previous one ended, with no host sample counter; processing takes no time.
    void block(uint32_t n, double gap, float amp = 0.4f)
    {
        in.resize(n);
        out.assign(n, 7.0f);
        for (uint32_t j = 0; j < n; ++j, ++at) in[j] = amp * float(std::sin(0.06 * double(at)));
        const float* ip[1] = {in.data()};
        float* op[1] = {out.data()};
        BlockIo io;
        io.frames = n;
        io.inChannels = io.outChannels = 1;
        io.in32 = ip;
        io.out32 = op;
        wallNs += int64_t(gap * 1e9);
        BlockClock clock;
        clock.wallNs = wallNs;
        audio.process(io, clock);
        audio.endCall(clock, n, wallNs);
    }
    // A restart here fades in from silence (the reference was settled at other settings than
    // the parameters ask for); a running stream never outputs an exact zero under a tone.
    bool restarted() const { return out[0] == 0.0f && audio.ramp.len == 7200; }
};

// Without a host counter, only a pause longer than 0.2 s and three blocks restarts the stream: a
// host that merely hands over long blocks late is no gap. An idle instance never restarts.
TEST_F(Processor, WallClockRuleForHostsWithoutACounter)
{
    struct Case {
        uint32_t frames;
        double gap;
        bool idle, restarts;
    };
    const Case cases[] = {{256, 0.19, false, false}, {256, 0.21, false, true},
                          {24000, 1.45, false, false}, {24000, 1.55, false, true},
                          {256, 5.0, true, false}};
    block(256, 0);
    ASSERT_TRUE(restarted()) << "activation restarts";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames after " << c.gap << " s");
        for (int i = 0; i < 30; ++i) block(256, 0.001);  // the previous fade-in ends
        ASSERT_EQ(audio.ramp.dir, 0);
        if (c.idle) {
            for (int i = 0; i < 500 && !shared.idle; ++i) block(256, 0.001, 0.0f);
            ASSERT_TRUE(shared.idle.load());
        }
        block(c.frames, c.gap);
        EXPECT_EQ(restarted(), c.restarts);
        EXPECT_FALSE(shared.idle.load());
    }
}

}  // namespace
