// Editor changes travel to the host as gesture/value events at the next flush or process.
// The editor's side is driven through the queue operations its callbacks use; the host's
// side through the instance's own CLAP tables.
#include <gtest/gtest.h>

#include <vector>

#include "plugin/events.h"
#include "plugin/velaplugin.h"
#include "tests/host/testhost.h"

namespace {

struct Ev {
    uint16_t type;
    clap_id param;
    double value;
    bool operator==(const Ev&) const = default;
};
constexpr uint16_t BEGIN = CLAP_EVENT_PARAM_GESTURE_BEGIN;
constexpr uint16_t END = CLAP_EVENT_PARAM_GESTURE_END;
constexpr uint16_t VALUE = CLAP_EVENT_PARAM_VALUE;

void PrintTo(const Ev& e, std::ostream* os)
{
    *os << (e.type == BEGIN ? "begin" : e.type == END ? "end" : "value") << "(" << e.param << ", "
        << e.value << ")";
}

struct EditorEvents : ::testing::Test {
    th::Host host;
    Plugin* p = pl_create(host.clap(), nullptr);
    const clap_plugin* cp = &p->plugin;
    const clap_plugin_params* par = static_cast<const clap_plugin_params*>(cp->get_extension(cp, "clap.params"));

    ~EditorEvents() override { cp->destroy(cp); }

    // Every event pushed, checking the fields a host relies on.
    std::vector<Ev> collect(const th::OutEvents& out)
    {
        std::vector<Ev> evs;
        for (size_t i = 0; i < out.size(); ++i) {
            const clap_event_header& h = out.header(i);
            EXPECT_EQ(h.time, 0u);
            EXPECT_EQ(h.space_id, CLAP_CORE_EVENT_SPACE_ID);
            EXPECT_EQ(h.flags, 0u);
            if (h.type == VALUE) {
                const clap_event_param_value& v = out.value(i);
                EXPECT_EQ(h.size, 56u);
                EXPECT_EQ(v.cookie, nullptr);
                EXPECT_EQ(v.note_id, -1);
                EXPECT_EQ(v.port_index, -1);
                EXPECT_EQ(v.channel, -1);
                EXPECT_EQ(v.key, -1);
                evs.push_back({h.type, v.param_id, v.value});
            } else {
                EXPECT_EQ(h.size, 20u);
                EXPECT_TRUE(h.type == BEGIN || h.type == END) << h.type;
                evs.push_back({h.type, out.gesture(i).param_id, 0});
            }
        }
        return evs;
    }
    std::vector<Ev> flush()
    {
        th::OutEvents out;
        par->flush(cp, nullptr, out.get());
        return collect(out);
    }
    double value(int i)
    {
        double v = 0;
        par->get_value(cp, clap_id(i), &v);
        return v;
    }
};

}  // namespace

TEST_F(EditorEvents, ClickGivesACompleteGesture)
{
    EXPECT_TRUE(editor_set_param(p, 8, 1));
    EXPECT_EQ(value(8), 1);
    EXPECT_EQ(host.flushRequests.load(), 1);
    EXPECT_EQ(flush(), (std::vector<Ev>{{BEGIN, 8, 0}, {VALUE, 8, 1}, {END, 8, 0}}));
    EXPECT_TRUE(flush().empty());

    // Clamped to the range; an unchanged value is no event at all.
    EXPECT_TRUE(editor_set_param(p, 0, 12));
    EXPECT_EQ(value(0), 10);
    EXPECT_FALSE(editor_set_param(p, 0, 10));
    EXPECT_FALSE(editor_set_param(p, 0, 11));
    EXPECT_FALSE(editor_set_param(p, 19, 1));
    EXPECT_FALSE(editor_set_param(p, -1, 1));
    EXPECT_EQ(host.flushRequests.load(), 2);
    EXPECT_EQ(flush(), (std::vector<Ev>{{BEGIN, 0, 0}, {VALUE, 0, 10}, {END, 0, 0}}));
}

TEST_F(EditorEvents, DragGivesOneBeginValuesAndOneEnd)
{
    editor_gesture(p, 0, true);
    editor_set_param(p, 0, 3);
    editor_set_param(p, 0, 3);  // repeated value: nothing
    editor_set_param(p, 0, 3.5);
    editor_gesture(p, 0, false);
    EXPECT_EQ(flush(), (std::vector<Ev>{{BEGIN, 0, 0}, {VALUE, 0, 3}, {VALUE, 0, 3.5}, {END, 0, 0}}));
    EXPECT_EQ(p->gestureParam, -1);
}

TEST_F(EditorEvents, GestureRules)
{
    // A begin while another gesture is open closes that one first.
    editor_gesture(p, 0, true);
    editor_gesture(p, 3, true);
    // An end for a parameter that is not the open one does nothing and asks for no flush.
    const int requests = host.flushRequests.load();
    editor_gesture(p, 0, false);
    EXPECT_EQ(host.flushRequests.load(), requests);
    // A value for another parameter during a drag is its own complete gesture.
    editor_set_param(p, 1, 4);
    editor_gesture(p, 3, false);
    // Beginning the same parameter again restarts its gesture.
    editor_gesture(p, 5, true);
    editor_gesture(p, 5, true);
    // Closing the editor ends the open gesture; a second close has nothing to end.
    editor_close_gesture(p);
    editor_close_gesture(p);
    editor_gesture(p, 19, true);  // not a parameter
    EXPECT_EQ(flush(), (std::vector<Ev>{{BEGIN, 0, 0}, {END, 0, 0}, {BEGIN, 3, 0},
                                        {BEGIN, 1, 0}, {VALUE, 1, 4}, {END, 1, 0}, {END, 3, 0},
                                        {BEGIN, 5, 0}, {END, 5, 0}, {BEGIN, 5, 0}, {END, 5, 0}}));
    EXPECT_EQ(p->gestureParam, -1);
}

TEST_F(EditorEvents, DeliveredByProcessAfterHostEvents)
{
    host.offerParams = false;  // no request_flush: the next process delivers
    editor_set_param(p, 17, -6);
    EXPECT_EQ(host.flushRequests.load(), 0);

    th::InEvents in;
    in.param(17, 3);
    th::OutEvents out;
    th::Bus32 inBus(2, 32, 0.f), outBus(2, 32, 1.f);
    th::Block blk(32, &inBus, &outBus, &in, &out);
    EXPECT_EQ(blk.run(cp), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(collect(out), (std::vector<Ev>{{BEGIN, 17, 0}, {VALUE, 17, -6}, {END, 17, 0}}));
    EXPECT_EQ(value(17), 3);  // the host's event of the same block came later
}

TEST_F(EditorEvents, NullOrFullOutputQueueDropsEvents)
{
    editor_set_param(p, 2, 1);
    par->flush(cp, nullptr, nullptr);  // nowhere to send: dropped
    EXPECT_TRUE(flush().empty());
    EXPECT_EQ(value(2), 1);  // the value itself stays

    editor_set_param(p, 3, 2);
    th::OutEvents small(1);
    par->flush(cp, nullptr, small.get());
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.refused, 2);
    EXPECT_TRUE(flush().empty());
    EXPECT_EQ(value(3), 2);
}
