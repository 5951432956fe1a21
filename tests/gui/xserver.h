#pragma once
// Keeps one connection to the X server open for the whole test binary. An X server resets
// itself whenever its last client disconnects, and a connection attempted during that reset
// is dropped; the editor opens and closes its own connections all the time, so without a
// steady client the tests would race the server's resets.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

class XServerKeeper : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            return;
        // the previous test binary may just have left, with the server resetting
        for (int i = 0; i < 50 && !d_; ++i) {
            d_ = XOpenDisplay(nullptr);
            if (!d_)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void TearDown() override
    {
        if (d_)
            XCloseDisplay(d_);
        d_ = nullptr;
    }

private:
    Display* d_ = nullptr;
};

inline ::testing::Environment* const g_xserverKeeper =
    ::testing::AddGlobalTestEnvironment(new XServerKeeper);
