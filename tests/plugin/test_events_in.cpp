// Host parameter events into the plug-in, through the params flush and through process.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/host/testhost.h"

namespace {

// Sends lists of host events to an instance and reads the stored parameters back. Each test fills
// a list, passes it through flush(), which also checks that nothing comes back out, and then
// compares single values or a snapshot of them.
struct EventsIn : ::testing::Test {
    th::Host host;
    th::Instance inst{host};

    std::vector<double> values() const
    {
        std::vector<double> v;
        for (clap_id i = 0; i < 19; ++i) v.push_back(inst.value(i));
        return v;
    }
    void flush(const th::InEvents& in)
    {
        th::OutEvents out;
        inst.params()->flush(inst.p, in.get(), out.get());
        EXPECT_EQ(out.size(), 0u);  // host events are never echoed back
    }
};

}  // namespace

TEST_F(EventsIn, ValuesAreClampedIntoTheRange)
{
    struct Case {
        clap_id id;
        double sent, stored;
    };
    // NaN compares false with everything, so where it lands depends on how the clamp is written;
    // the table fixes it at the upper end, 10 for id 0 and 24 for id 17.
    const Case cases[] = {
        {0, 12, 10},       {0, -1, 0},        {0, 3.25, 3.25},     {17, -100, -36},
        {17, 1e300, 24},   {15, 5, 10},       {9, 601, 600},       {3, 0, 1},
        {4, 2.7, 2.7},  // stepped rows are stored as sent, only clamped
        {0, NAN, 10},      {17, NAN, 24},     {5, INFINITY, 20},   {5, -INFINITY, 4},
    };
    for (const Case& c : cases) {
        th::InEvents in;
        in.param(c.id, c.sent);
        flush(in);
        // Exact comparison: 2.7 would not survive storage as a float.
        EXPECT_EQ(inst.value(c.id), c.stored) << "id " << c.id << " sent " << c.sent;
    }
}

TEST_F(EventsIn, OnlyCoreParamValueEventsForKnownIdsCount)
{
    const std::vector<double> before = values();
    th::InEvents in;
    in.param(20, 1);
    in.param(1000, 1);
    in.param(CLAP_INVALID_ID, 1);
    in.mod(0, 5);
    in.gesture(0, true);
    in.gesture(0, false);
    // Matches a real value event for id 0 in all but its space; 9 is in range and not the default
    // 2, so applying it would show.
    clap_event_param_value other{};
    other.header = {sizeof other, 0, 1 /* not the core space */, CLAP_EVENT_PARAM_VALUE, 0};
    other.param_id = 0;
    other.value = 9;
    in.raw(&other.header);
    clap_event_transport transport{};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    in.raw(&transport.header);
    flush(in);
    EXPECT_EQ(values(), before);

    inst.params()->flush(inst.p, nullptr, nullptr);  // nothing to apply, nowhere to send
    EXPECT_EQ(values(), before);
}

TEST_F(EventsIn, LastValueOfABlockWinsAndTimesAreIgnored)
{
    th::InEvents in;
    in.param(1, 3, 0);
    in.param(7, 5, 10);
    in.param(1, 4, 100);
    // Comes last in the list but carries an earlier time than the 4 before it. Sorting by time
    // would leave 4; list order leaves 6.
    in.param(1, 6, 20);
    flush(in);
    EXPECT_EQ(inst.value(1), 6);
    EXPECT_EQ(inst.value(7), 5);
}
