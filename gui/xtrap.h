#pragma once
// X11 error trap for the editor.
//
// Xlib reports protocol errors through one process-wide handler whose default prints the
// error and exits. The editor shares the process with the host, which may destroy our
// parent window at any time, so every editor entry point runs inside a Guard: errors on
// the editor's own display connections are swallowed, errors on anybody else's connection
// are passed on to whatever handler was installed before.
#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace xtrap {

// The display connections owned by editors of this plug-in.
struct Reg {
    std::mutex mutex;
    std::set<Display*> displays;
};

Reg& reg();              // process-wide, created on first use, never destroyed
XErrorHandler& prevH();  // per thread: the handler in place before the outermost guard
int& depth();            // per thread: nesting depth of live guards

void add(Display* d);     // registers an editor connection
void remove(Display* d);  // forgets it (call before XCloseDisplay)
bool owns(Display* d);

// Installed while a guard is alive; returns 0 when it swallows the error.
int onError(Display* display, XErrorEvent* event);

// Scoped trap. Leaving the outermost guard synchronises every editor connection first,
// so errors caused inside the guarded code arrive while the trap is still installed.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}  // namespace xtrap
