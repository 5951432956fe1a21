// Calls in unusual but legal CLAP orders, through the built module the way a host makes them.
// Each test checks what a host relies on afterwards: the instance still processes, its output
// is finite and bounded, and the parameter values are the ones the host set.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/host/testhost.h"

namespace {

constexpr double kBound = 1000.0;  // +60 dBFS: louder output is a fault

struct Checked {
    double peak = 0;
    bool finite = true;
};

Checked inspect(const th::Bus32& out, uint32_t n)
{
    Checked c;
    for (uint32_t ch = 0; ch < out.channels(); ++ch)
        for (uint32_t j = 0; j < n; ++j) {
            const double s = out.ch(ch)[j];
            if (!std::isfinite(s)) c.finite = false;
            else c.peak = std::max(c.peak, std::fabs(s));
        }
    return c;
}

struct HostOrder : ::testing::Test {
    th::Host host;
    th::Instance inst{host};
    const clap_plugin* p = inst.p;
    uint64_t at = 0;  // position of the test tone

    // One block of a 440 Hz stereo tone; returns what came out.
    Checked block(uint32_t n, th::InEvents* ev = nullptr, float amp = 0.5f)
    {
        th::Bus32 in(2, n), out(2, n, 7.0f);
        for (uint32_t j = 0; j < n; ++j, ++at)
            in.ch(0)[j] = in.ch(1)[j] = amp * float(std::sin(2 * M_PI * 440.0 * double(at) / 48000.0));
        th::Block b(n, &in, &out, ev);
        EXPECT_EQ(b.run(p), CLAP_PROCESS_CONTINUE);
        Checked c = inspect(out, n);
        EXPECT_TRUE(c.finite);
        EXPECT_LT(c.peak, kBound);
        return c;
    }
};

TEST_F(HostOrder, StartAndStopAroundEveryBlock)
{
    // Every start restarts the stream from the reference amplifier; until a rebuild has made
    // the reference match the parameters, each restart fades in over 150 ms and a host like
    // this one hears almost nothing. The main thread's callbacks start that rebuild; once it
    // is adopted the audio must pass at full level despite the restarts.
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    const auto t0 = std::chrono::steady_clock::now();
    double peak = 0;
    while (peak < 0.05 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(240)) {
        ASSERT_TRUE(p->start_processing(p));
        peak = block(256).peak;
        p->stop_processing(p);
        host.deliverMainThread(p);
    }
    EXPECT_GE(peak, 0.05) << "no full-level audio with a host that starts and stops every block";
    p->deactivate(p);
}

TEST_F(HostOrder, ResetInsideASwitchFadeKeepsTheNewSettingAndRecovers)
{
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    ASSERT_TRUE(p->start_processing(p));
    for (int i = 0; i < 20; ++i) block(256);
    // Ratio and side-chain filter switch: a 3 ms fade-out starts; reset 64 samples into it.
    th::InEvents ev;
    ev.param(4, 3);
    ev.param(8, 1);
    block(64, &ev);
    p->reset(p);
    block(64);
    p->reset(p);  // and again at once
    double late = 0;
    for (int i = 0; i < 60; ++i) late = std::max(late, block(256).peak);
    EXPECT_GT(late, 1e-3) << "the output comes back after the interrupted fade";
    EXPECT_EQ(inst.value(4), 3);
    EXPECT_EQ(inst.value(8), 1);
    p->stop_processing(p);
    p->deactivate(p);
}

TEST_F(HostOrder, FlushWhileNotProcessingReachesTheNextBlock)
{
    // Inactive, then active but stopped: both may flush.
    inst.setByFlush(0, 7.5);
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    inst.setByFlush(17, -6);
    inst.setByFlush(99, 1);  // unknown id: ignored
    inst.setByFlush(1, NAN);  // clamped to the maximum
    EXPECT_EQ(inst.value(0), 7.5);
    EXPECT_EQ(inst.value(17), -6);
    EXPECT_EQ(inst.value(1), 10);
    ASSERT_TRUE(p->start_processing(p));
    for (int i = 0; i < 10; ++i) block(256);
    p->stop_processing(p);
    inst.setByFlush(17, 3);  // stopped between blocks
    ASSERT_TRUE(p->start_processing(p));
    block(256);
    EXPECT_EQ(inst.value(17), 3);
    p->stop_processing(p);
    p->deactivate(p);
}

TEST_F(HostOrder, StateLoadWhileActiveBetweenBlocks)
{
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    ASSERT_TRUE(p->start_processing(p));
    for (int i = 0; i < 10; ++i) block(256);
    // A project switch: another state arrives between two blocks, switches included.
    th::IStream is("0=6\n4=5\n5=12\n10=1\n18=2\n17=-3\n999=0.5\n");
    is.chunk = 3;
    ASSERT_TRUE(inst.state()->load(p, is.get()));
    double peak = 0;
    for (int i = 0; i < 60; ++i) peak = std::max(peak, block(256).peak);
    EXPECT_GT(peak, 1e-3);
    EXPECT_EQ(inst.value(4), 5);
    EXPECT_EQ(inst.value(10), 1);
    EXPECT_EQ(inst.value(17), -3);
    // And what it saves now reads back into a fresh instance identically.
    th::OStream os;
    ASSERT_TRUE(inst.state()->save(p, os.get()));
    th::Instance other(host);
    th::IStream again(os.text);
    ASSERT_TRUE(other.state()->load(other.p, again.get()));
    for (clap_id i = 0; i < 20; ++i) EXPECT_EQ(other.value(i), inst.value(i)) << i;
    p->stop_processing(p);
    p->deactivate(p);
}

TEST_F(HostOrder, DeactivateRightAfterStart)
{
    // Deactivate straight after start, with no block in between, then reactivate.
    ASSERT_TRUE(p->activate(p, 48000, 1, 256));
    ASSERT_TRUE(p->start_processing(p));
    p->stop_processing(p);
    p->deactivate(p);
    ASSERT_TRUE(p->activate(p, 48000, 1, 4096));
    ASSERT_TRUE(p->start_processing(p));
    double peak = 0;
    for (int i = 0; i < 40; ++i) peak = std::max(peak, block(256).peak);
    EXPECT_GT(peak, 1e-3) << "audio passes after the aborted start";
    p->stop_processing(p);
    p->deactivate(p);
}

}  // namespace
