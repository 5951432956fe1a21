// The tail extension: how long the host must keep calling process after the input stops. It is
// the bound for the slowest settings, so it never changes while the plug-in is active and the
// host is never told of a change (the VST3 adapter would turn that into a restart).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/host/testhost.h"

TEST(Tail, BoundsEverySettingInSamplesOfTheRate)
{
    th::Host host;
    th::Instance inst(host);
    const auto* tail = inst.ext<clap_plugin_tail>(CLAP_EXT_TAIL);
    ASSERT_NE(tail, nullptr);
    // Two slowest releases (stacked), a second of settling and the 2 s idle timeout.
    EXPECT_EQ(tail->get(inst.p), uint32_t(5.2 * 48000));

    ASSERT_TRUE(inst.p->activate(inst.p, 96000, 1, 64));
    EXPECT_EQ(tail->get(inst.p), uint32_t(5.2 * 96000));
    ASSERT_TRUE(inst.p->start_processing(inst.p));
    th::Bus32 in(2, 64, 0.1f), out(2, 64);
    th::InEvents ev;
    const std::vector<std::pair<clap_id, double>> moves = {
        {3, 1}, {3, 7}, {10, 1}, {13, 1}, {19, 1}, {19, 0}, {4, 4}};
    for (auto [id, v] : moves) {
        ev.param(id, v);
        th::Block b(64, &in, &out, &ev);
        b.run(inst.p);
        ev.clear();
        EXPECT_EQ(tail->get(inst.p), uint32_t(5.2 * 96000)) << id << "=" << v;
    }
    EXPECT_EQ(host.tailChanged.load(), 0);
    inst.p->stop_processing(inst.p);
    inst.p->deactivate(inst.p);
}
