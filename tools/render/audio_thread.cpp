/*
 * Runs one job at a time on a lasting thread: run() posts it under the mutex, then blocks until
 * loop() clears busy_.
 */
#include "tools/render/audio_thread.h"

namespace render {

// thread_ is declared last, so the mutex and flags exist before loop() starts.
AudioThread::AudioThread() : thread_([this] { loop(); }) {}

AudioThread::~AudioThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void AudioThread::run(void (*fn)(void*), void* ctx) {
    std::unique_lock<std::mutex> lock(mutex_);
    fn_ = fn;
    ctx_ = ctx;
    busy_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !busy_; });
}

void AudioThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return busy_ || quit_; });
        // Testing busy_ before quit_ lets a posted job run before the thread exits.
        if (busy_) {
            auto fn = fn_;
            void* ctx = ctx_;
            lock.unlock();
            fn(ctx);
            lock.lock();
            busy_ = false;
            cv_.notify_all();
            continue;
        }
        if (quit_) return;
    }
}

}  // namespace render
