// Activation, processing calls and deactivation as a host drives them.
#include <gtest/gtest.h>

#include "tests/host/testhost.h"

namespace {

template <class Bus>
bool allZero(const Bus& b)
{
    for (uint32_t c = 0; c < b.channels(); ++c)
        for (uint32_t j = 0; j < b.frames(); ++j)
            if (b.ch(c)[j] != 0) return false;
    return true;
}

}  // namespace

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

// Where the host offers "clap.thread-check", callbacks check on entry that they run on their
// own thread (in builds with assertions): a host that says the thread is not the main thread
// when it asks for the parameter count, or not the audio thread when it calls process, trips
// the check; an honest host goes through the whole lifecycle without tripping it.
TEST(Lifecycle, ThreadContractsAreChecked)
{
#ifdef NDEBUG
    GTEST_SKIP() << "release builds compile the checks away";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto lifecycle = [](th::Host& host, bool mainOk, bool audioOk) {
        host.offerThreadCheck = true;
        th::Instance inst(host);
        host.saysMainThread = mainOk;
        EXPECT_EQ(inst.params()->count(inst.p), 20u);
        th::OStream os;
        EXPECT_TRUE(inst.state()->save(inst.p, os.get()));
        host.saysMainThread = true;
        ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 64));
        ASSERT_TRUE(inst.p->start_processing(inst.p));
        host.saysAudioThread = audioOk;
        th::Bus32 in(2, 64, 0.5f), out(2, 64);
        th::Block blk(64, &in, &out);
        blk.run(inst.p);
        host.saysAudioThread = true;
        inst.p->stop_processing(inst.p);
        inst.p->deactivate(inst.p);
    };
    {
        th::Host honest;
        lifecycle(honest, true, true);
    }
    EXPECT_DEATH(
        {
            th::Host host;
            lifecycle(host, false, true);
        },
        "main-thread callback on another thread");
    EXPECT_DEATH(
        {
            th::Host host;
            lifecycle(host, true, false);
        },
        "audio-thread callback on another thread");
#endif
}
