#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

namespace render {

// The host's audio thread. The main thread hands it one job at a time and waits for
// it to finish, so everything the plug-in does on the main thread (callbacks,
// flushes) happens between blocks, and a render is the same every time.
class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Runs fn(ctx) on the audio thread and returns when it has finished.
    void run(void (*fn)(void*), void* ctx);
    std::thread::id id() const { return thread_.get_id(); }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable cv_;
    void (*fn_)(void*) = nullptr;
    void* ctx_ = nullptr;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace render
