#include "plugin/clap/gui_events.h"

void GuiEventQueue::push(int32_t param, double value, int32_t kind)
{
    ring_[(head_ + count_) % kCapacity] = GuiEv{param, value, kind};
    ++count_;
}

bool GuiEventQueue::value(int32_t i, double v)
{
    if (gestureParam_ == i) {
        if (!room(1)) return false;
        push(i, v, GuiEv::Value);
        return true;
    }
    // A click or wheel step outside a drag still reaches the host as a whole gesture.
    if (!room(3)) return false;
    push(i, 0, GuiEv::Begin);
    push(i, v, GuiEv::Value);
    push(i, 0, GuiEv::End);
    return true;
}

bool GuiEventQueue::begin(int32_t i)
{
    const bool ended = close();
    // The new gesture needs its begin and the slot its end will take.
    if (!room(2)) return ended;
    push(i, 0, GuiEv::Begin);
    gestureParam_ = i;
    return true;
}

bool GuiEventQueue::end(int32_t i)
{
    if (i != gestureParam_) return false;
    return close();
}

bool GuiEventQueue::close()
{
    if (gestureParam_ < 0) return false;
    const int32_t i = gestureParam_;
    gestureParam_ = -1;  // frees the reserved slot the end goes into
    push(i, 0, GuiEv::End);
    return true;
}
