// The tail extension: how long the host must keep calling process after the input stops, as the
// settings change, and the host told when it moves.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "tests/host/testhost.h"

namespace {

struct Tail : ::testing::Test {
    th::Host host;
    th::Instance inst{host};
    const clap_plugin_tail* tail = inst.ext<clap_plugin_tail>(CLAP_EXT_TAIL);

    uint32_t get() { return tail->get(inst.p); }
};

}  // namespace

TEST_F(Tail, FollowsReleaseStackBypassAndRate)
{
    ASSERT_NE(tail, nullptr);
    const double fs = 48000;  // before activation
    const uint32_t def = get();
    // The idle timeout alone is 2 s; release and settling come on top, a few seconds in all.
    EXPECT_GT(def, uint32_t(3 * fs));
    EXPECT_LT(def, uint32_t(5 * fs));

    struct Case {
        const char* what;
        std::vector<std::pair<clap_id, double>> set;
        int cmp;  // against the default tail: -1 shorter, +1 longer
    };
    const Case cases[] = {
        {"slowest release", {{3, 1}}, +1},
        {"fastest release", {{3, 7}}, -1},
        {"stacked: the second release follows", {{10, 1}}, +1},
        {"stage-2 release ignored unless stacked", {{13, 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [id, v] : c.set) inst.setByFlush(id, v);
        const uint32_t t = get();
        EXPECT_EQ((t > def) - (t < def), c.cmp) << t << " vs " << def;
        th::IStream reset("");
        ASSERT_TRUE(inst.state()->load(inst.p, reset.get()));
        ASSERT_EQ(get(), def);
    }
    // 1 slow .. 7 fast: 1.1 s down to 50 ms.
    inst.setByFlush(3, 1);
    const uint32_t slow = get();
    inst.setByFlush(3, 7);
    EXPECT_NEAR(double(slow) - double(get()), (1.1 - 0.05) * fs, 2);

    // Bypassed: only the 4 ms fade-in of the passing input.
    inst.setByFlush(19, 1);
    EXPECT_EQ(get(), 192u);

    // In samples of the activation's rate.
    inst.setByFlush(19, 0);
    const uint32_t at48 = get();
    ASSERT_TRUE(inst.p->activate(inst.p, 96000, 1, 256));
    EXPECT_NEAR(double(get()), 2.0 * at48, 2);
    inst.p->deactivate(inst.p);
}

// The host hears about a new tail from the block that first runs with it, once per change.
TEST_F(Tail, ProcessTellsTheHostWhenItMoves)
{
    ASSERT_TRUE(inst.p->activate(inst.p, 48000, 1, 64));
    ASSERT_TRUE(inst.p->start_processing(inst.p));
    th::Bus32 in(2, 64, 0.1f), out(2, 64);
    th::InEvents ev;
    auto block = [&] {
        th::Block b(64, &in, &out, &ev);
        b.run(inst.p);
        ev.clear();
    };
    block();
    EXPECT_EQ(host.tailChanged.load(), 0) << "nothing moved since activation";
    ev.param(3, 7);
    block();
    EXPECT_EQ(host.tailChanged.load(), 1);
    ev.param(0, 6);  // the input knob leaves the tail alone
    block();
    block();
    EXPECT_EQ(host.tailChanged.load(), 1);
    ev.param(19, 1);
    block();
    EXPECT_EQ(host.tailChanged.load(), 2);

    // A host without the extension is not asked.
    th::Host bare;
    bare.offerTail = false;
    th::Instance other(bare);
    ASSERT_TRUE(other.p->activate(other.p, 48000, 1, 64));
    ev.param(3, 7);
    th::Block b(64, &in, &out, &ev);
    b.run(other.p);
    other.p->deactivate(other.p);
    inst.p->stop_processing(inst.p);
    inst.p->deactivate(inst.p);
}
