#include "gui/xtrap.h"

#include <vector>

namespace xtrap {

Reg& reg()
{
    // Never destroyed, on purpose: a host may call exit() with an instance still open and tear
    // it down from its own static destructors, after this module's statics are gone.
    static Reg* r = new Reg;
    return *r;
}

XErrorHandler& prevH()
{
    thread_local XErrorHandler h = nullptr;
    return h;
}

int& depth()
{
    thread_local int d = 0;
    return d;
}

void add(Display* d)
{
    std::lock_guard<std::mutex> lk(reg().mutex);
    reg().displays.insert(d);
}

void remove(Display* d)
{
    std::lock_guard<std::mutex> lk(reg().mutex);
    reg().displays.erase(d);
}

bool owns(Display* d)
{
    std::lock_guard<std::mutex> lk(reg().mutex);
    return reg().displays.count(d) != 0;
}

int onError(Display* display, XErrorEvent* event)
{
    if (owns(display))
        return 0;
    XErrorHandler prev = prevH();
    if (prev && prev != &onError)
        return prev(display, event);
    return 0;
}

Guard::Guard()
{
    if (depth()++ == 0) {
        XErrorHandler old = XSetErrorHandler(&onError);
        prevH() = old == &onError ? nullptr : old;
    }
}

Guard::~Guard()
{
    if (--depth() != 0)
        return;
    std::vector<Display*> copy;
    {
        std::lock_guard<std::mutex> lk(reg().mutex);
        copy.assign(reg().displays.begin(), reg().displays.end());
    }
    for (Display* d : copy)
        XSync(d, False);
    XErrorHandler replaced = XSetErrorHandler(prevH());
    if (replaced != &onError)
        XSetErrorHandler(replaced);  // someone installed their own meanwhile: keep theirs
    prevH() = nullptr;
}

}  // namespace xtrap
