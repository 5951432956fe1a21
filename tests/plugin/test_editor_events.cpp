// Editor changes travel to the host as gesture/value events at the next flush or process.
// The editor's side is driven through the queue operations its callbacks use; the host's
// side through the instance's own CLAP tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/clap/events.h"
#include "plugin/clap/velaplugin.h"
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
    Plugin* p = nullptr;
    const clap_plugin* cp = nullptr;
    const clap_plugin_params* par = nullptr;

    EditorEvents() { open(); }
    ~EditorEvents() override { cp->destroy(cp); }

    // A fresh instance of this host (created and initialised).
    void open()
    {
        if (cp) cp->destroy(cp);
        p = pl_create(host.clap(), nullptr);
        cp = &p->plugin;
        cp->init(cp);
        par = static_cast<const clap_plugin_params*>(cp->get_extension(cp, CLAP_EXT_PARAMS));
    }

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
    EXPECT_FALSE(editor_set_param(p, N_PARAMS, 1));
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
    EXPECT_EQ(p->editor.guiEvents.gestureParam(), -1);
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
    editor_gesture(p, N_PARAMS, true);  // not a parameter
    EXPECT_EQ(flush(), (std::vector<Ev>{{BEGIN, 0, 0}, {END, 0, 0}, {BEGIN, 3, 0},
                                        {BEGIN, 1, 0}, {VALUE, 1, 4}, {END, 1, 0}, {END, 3, 0},
                                        {BEGIN, 5, 0}, {END, 5, 0}, {BEGIN, 5, 0}, {END, 5, 0}}));
    EXPECT_EQ(p->editor.guiEvents.gestureParam(), -1);
}

TEST_F(EditorEvents, DeliveredByProcessAfterHostEvents)
{
    host.offerParams = false;  // no request_flush: the next process delivers
    open();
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

// The host's extensions are looked up once, at init: a host logs every query of an extension it
// lacks, and the editor changes values many times a second.
TEST_F(EditorEvents, HostExtensionsAreLookedUpOnceAtInit)
{
    const auto atInit = host.extensionQueries();
    EXPECT_EQ(std::count(atInit.begin(), atInit.end(), CLAP_EXT_PARAMS), 1);
    for (int i = 0; i < 50; ++i) editor_set_param(p, 0, 1 + 0.1 * i);
    editor_gesture(p, 1, true);
    editor_gesture(p, 1, false);
    EXPECT_EQ(host.flushRequests.load(), 52);
    EXPECT_EQ(host.extensionQueries(), atInit);
}

// Every begin is followed by the end of its parameter before anything else begins.
testing::AssertionResult balanced(const std::vector<Ev>& evs)
{
    int open = -1;
    for (size_t k = 0; k < evs.size(); ++k) {
        const Ev& e = evs[k];
        const bool ok = e.type == BEGIN ? open == -1 : open == int(e.param);
        if (!ok) return testing::AssertionFailure() << "event " << k << " out of its gesture";
        open = e.type == BEGIN ? int(e.param) : e.type == END ? -1 : open;
    }
    if (open != -1) return testing::AssertionFailure() << "the gesture on " << open << " never ends";
    return testing::AssertionSuccess();
}

// A host that neither processes nor flushes for a long time: the queue stops taking values once
// full, but every gesture that was begun still ends, and the values themselves are set.
TEST_F(EditorEvents, FullQueueKeepsGesturesBalanced)
{
    // A long drag: its end still finds room.
    editor_gesture(p, 0, true);
    for (int i = 1; i <= 2000; ++i) editor_set_param(p, 0, 0.005 * i);
    editor_gesture(p, 0, false);
    EXPECT_EQ(value(0), 10.0);
    std::vector<Ev> evs = flush();
    EXPECT_EQ(evs.size(), GuiEventQueue::kCapacity);
    EXPECT_EQ(evs.back(), (Ev{END, 0, 0}));
    EXPECT_TRUE(balanced(evs));

    // Clicks until the queue is full, then a drag that finds no room to begin.
    for (int i = 1; i <= 2000; ++i) editor_set_param(p, 8, i % 2);
    editor_gesture(p, 1, true);
    for (int i = 1; i <= 10; ++i) editor_set_param(p, 1, i);
    editor_gesture(p, 1, false);
    EXPECT_EQ(value(1), 10.0);
    evs = flush();
    EXPECT_GE(evs.size(), GuiEventQueue::kCapacity - 2);
    EXPECT_TRUE(balanced(evs));

    // With room again, the editor's events flow as before.
    editor_set_param(p, 3, 2);
    EXPECT_EQ(flush(), (std::vector<Ev>{{BEGIN, 3, 0}, {VALUE, 3, 2}, {END, 3, 0}}));
}

// The audio thread never waits for the editor: while the editor holds the queue, process goes
// on without sending, and the next block sends what was queued.
TEST_F(EditorEvents, ProcessDoesNotWaitForTheEditor)
{
    editor_set_param(p, 8, 1);
    th::OutEvents out;
    th::Bus32 inBus(2, 32, 0.f), outBus(2, 32, 1.f);
    {
        th::HeldElsewhere editor(p->editor.eventMutex);
        th::Block blk(32, &inBus, &outBus, nullptr, &out);
        EXPECT_EQ(blk.run(cp), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(out.size(), 0u);
    }
    th::Block blk(32, &inBus, &outBus, nullptr, &out);
    blk.run(cp);
    EXPECT_EQ(collect(out), (std::vector<Ev>{{BEGIN, 8, 0}, {VALUE, 8, 1}, {END, 8, 0}}));
}
