// The oversampling choices as a host sees them: the latency it is told of, when it is asked to
// restart, and which choice its render mode selects.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plugin/abi/clap_compat.h"
#include "tests/host/testhost.h"

namespace {

struct Oversampling : ::testing::Test {
    th::Host host;
    th::Instance inst{host};

    const clap_plugin_render* render() const { return inst.ext<clap_plugin_render>(CLAP_EXT_RENDER); }
    uint32_t latency() const { return inst.latency()->get(inst.p); }
    bool load(const std::string& text)
    {
        th::IStream is(text);
        return inst.state()->load(inst.p, is.get());
    }
    std::string saved() const
    {
        th::OStream os;
        EXPECT_TRUE(inst.state()->save(inst.p, os.get()));
        return os.text;
    }
};

// One instance through a host's session, step by step: what each step reports and requests.
TEST_F(Oversampling, LatencyRestartsAndRenderModeThroughASession)
{
    ASSERT_NE(render(), nullptr);
    EXPECT_FALSE(render()->has_hard_realtime_requirement(inst.p));
    struct Step {
        const char* what;
        std::function<void()> act;
        uint32_t latency;  // reported afterwards
        int changed;       // clap.latency changed() calls so far
        int restarts;      // request_restart calls so far
    };
    auto activate = [&] { ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 256)); };
    auto deactivate = [&] { inst.p->deactivate(inst.p); };
    auto mode = [&](clap_plugin_render_mode m) { return [&, m] { EXPECT_TRUE(render()->set(inst.p, m)); }; };
    const Step steps[] = {
        {"a fresh instance runs at the host's rate", [] {}, 0, 0, 0},
        {"2x for real time, inactive: the host hears of the latency", [&] { load("1002=2\n"); }, 73, 1, 0},
        {"activation at 2x", activate, 73, 1, 0},
        {"the same state again asks nothing", [&] { load("1002=2\n"); }, 73, 1, 0},
        {"offline rendering selects the offline choice (1x): restart", mode(CLAP_RENDER_OFFLINE), 73, 1, 1},
        {"while active the latency is the running one's", [] {}, 73, 1, 1},
        {"deactivated, the next activation's", deactivate, 0, 1, 1},
        {"activation at 1x", activate, 0, 1, 1},
        {"4x offline while rendering offline: restart", [&] { load("1002=2\n1003=4\n"); }, 0, 1, 2},
        {"back to real time (2x): restart", mode(CLAP_RENDER_REALTIME), 0, 1, 3},
        {"restarted by the host", [&] { deactivate(); activate(); }, 73, 2, 3},
        {"offline again, 4x", mode(CLAP_RENDER_OFFLINE), 73, 2, 4},
        {"restarted", [&] { deactivate(); activate(); }, 79, 3, 4},
        {"a state from before oversampling runs at 1x", [&] { load("0=5\n"); }, 79, 3, 5},
        {"deactivated: the host asks, and is answered", deactivate, 0, 3, 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(latency(), s.latency);
        EXPECT_EQ(host.latencyChanged.load(), s.changed);
        EXPECT_EQ(host.restartRequests.load(), s.restarts);
    }
    EXPECT_FALSE(render()->set(inst.p, 7));  // no such mode
}

// The choices are the instance's own, saved with its state and restored from it.
TEST_F(Oversampling, ChoicesTravelWithTheStateOnly)
{
    ASSERT_TRUE(load("1002=4\n1003=2\n"));
    const std::string text = saved();
    EXPECT_NE(text.find("\n1002=4\n1003=2\n"), std::string::npos) << text;

    th::Instance other(host);
    th::IStream is(text);
    ASSERT_TRUE(other.state()->load(other.p, is.get()));
    EXPECT_EQ(other.latency()->get(other.p), 79u);
}

} // namespace
