// Activation, processing calls and deactivation as a host drives them.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/host/testhost.h"

namespace {

template <class Bus>
bool allFinite(const Bus& b)
{
    for (uint32_t c = 0; c < b.channels(); ++c)
        for (uint32_t j = 0; j < b.frames(); ++j)
            if (!std::isfinite(double(b.ch(c)[j]))) return false;
    return true;
}

template <class Bus>
bool allZero(const Bus& b)
{
    for (uint32_t c = 0; c < b.channels(); ++c)
        for (uint32_t j = 0; j < b.frames(); ++j)
            if (b.ch(c)[j] != 0) return false;
    return true;
}

}  // namespace

TEST(Lifecycle, ActivateAtTwoRatesAndProcess)
{
    th::Host host;
    th::Instance inst(host);
    const clap_plugin* p = inst.p;
    inst.setByFlush(17, -3);  // set before the first activation, kept through it

    for (double rate : {44100.0, 96000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(p->activate(p, rate, 32, 1024));
        ASSERT_TRUE(p->start_processing(p));
        th::Bus32 in(2, 512, 0.25f), out(2, 512, 9.0f);
        th::Bus64 in64(2, 100, 0.25), out64(2, 100, 9.0);
        for (int k = 0; k < 4; ++k) {
            th::Block blk(512, &in, &out);
            EXPECT_EQ(blk.run(p), CLAP_PROCESS_CONTINUE);
            ASSERT_TRUE(allFinite(out));
            th::Block blk64(100, &in64, &out64);
            EXPECT_EQ(blk64.run(p), CLAP_PROCESS_CONTINUE);
            ASSERT_TRUE(allFinite(out64));
        }
        p->reset(p);
        p->stop_processing(p);
        EXPECT_EQ(inst.value(17), -3);
        p->on_main_thread(p);  // allowed at any time
        p->deactivate(p);
    }
    EXPECT_TRUE(p->init(p));
}

// An inactive instance, or a call without buses on one side, silences every output.
TEST(Lifecycle, GuardSilencesOutputs)
{
    th::Host host;
    th::Instance inst(host);
    th::Bus32 in(2, 64, 0.5f), out(2, 64, 3.0f), extra(3, 64, 3.0f);
    th::Block inactive(64, &in, &out);
    inactive.run(inst.p);
    EXPECT_TRUE(allZero(out));

    th::Bus64 out64(1, 64, 3.0);
    th::Block inactive64(64, &in, &out64);
    inactive64.run(inst.p);
    EXPECT_TRUE(allZero(out64));

    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 64));
    ASSERT_TRUE(inst.p->start_processing(inst.p));
    th::Bus32* none = nullptr;
    th::Block noInput(64, none, &extra);
    noInput.run(inst.p);
    EXPECT_TRUE(allZero(extra));
    th::Block noOutput(64, &in, none);
    EXPECT_EQ(noOutput.run(inst.p), CLAP_PROCESS_CONTINUE);
    inst.p->stop_processing(inst.p);
    inst.p->deactivate(inst.p);
}

// CLAP allows max_frames up to 2^31 - 1: activation must not reserve buffers for that, and a
// block longer than anything reserved is still processed.
TEST(Lifecycle, HugeMaxFramesAndOversizedBlocks)
{
    th::Host host;
    th::Instance inst(host);
    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 0x7fffffffu));
    ASSERT_TRUE(inst.p->start_processing(inst.p));
    th::Bus32 in(2, 20000, 0.1f), out(2, 20000, 5.0f);
    th::Block blk(20000, &in, &out);
    EXPECT_EQ(blk.run(inst.p), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(allFinite(out));
    inst.p->stop_processing(inst.p);
    inst.p->deactivate(inst.p);

    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 16));
    th::Bus32 in2(1, 4096, 0.1f), out2(2, 4096, 5.0f);
    th::Block blk2(4096, &in2, &out2);
    EXPECT_EQ(blk2.run(inst.p), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(allFinite(out2));
    inst.p->deactivate(inst.p);
}

TEST(Lifecycle, ParamsAndStateWorkInEveryState)
{
    th::Host host;
    th::Instance inst(host);
    inst.setByFlush(0, 5);
    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 256));
    inst.setByFlush(1, 6);
    th::OStream os;
    ASSERT_TRUE(inst.state()->save(inst.p, os.get()));
    inst.p->deactivate(inst.p);
    th::IStream is(os.text);
    ASSERT_TRUE(inst.state()->load(inst.p, is.get()));
    EXPECT_EQ(inst.value(0), 5);
    EXPECT_EQ(inst.value(1), 6);
}
