#pragma once
// The queue that carries the editor's parameter changes to the host. CLAP lets a plug-in send
// events only from process or flush, so the editor (main thread) queues them and the next
// process (audio thread) or flush sends them on. Every host sees a change as a complete gesture:
// begin, values, end.
//
// The queue has a fixed capacity and never allocates, so that draining it on the audio thread
// costs nothing but copies. It is guarded by the editor's eventMutex. When a host neither
// processes nor flushes for long, a full queue drops new values (the parameter itself is already
// set); one slot stays reserved for the end of the open gesture, so a gesture begun always ends.
#include <array>
#include <cstddef>
#include <cstdint>

// One editor-to-host event.
struct GuiEv {
    enum Kind : int32_t { Value = 0, Begin = 1, End = 2 };
    int32_t param;  // parameter id
    double value;   // the new value of a value event, 0 for gesture events
    int32_t kind;
};

class GuiEventQueue {
  public:
    static constexpr std::size_t kCapacity = 1024;

    // The editor's rules; each returns true when it queued something (the caller then asks the
    // host for a flush).
    // A value the editor stored: within the open gesture on i alone, otherwise as its own
    // begin/value/end.
    bool value(int32_t i, double v);
    // Gesture begin on i; an open gesture (also on i) is ended first.
    bool begin(int32_t i);
    // Gesture end on i; ignored unless i is the open gesture.
    bool end(int32_t i);
    // The editor is going away: ends the open gesture, if any.
    bool close();

    // Removes every record, oldest first, calling f on each.
    template <class F>
    void drain(F&& f)
    {
        while (count_ > 0) {
            const GuiEv e = ring_[head_];
            head_ = (head_ + 1) % kCapacity;
            --count_;
            f(e);
        }
    }
    void clear() { head_ = count_ = 0; }

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    const GuiEv& operator[](std::size_t k) const { return ring_[(head_ + k) % kCapacity]; }
    const GuiEv& back() const { return (*this)[count_ - 1]; }
    // Parameter of the open editor gesture, -1 when none.
    int32_t gestureParam() const { return gestureParam_; }

  private:
    // Room for k more records besides the slot kept for the open gesture's end.
    bool room(std::size_t k) const { return count_ + k + (gestureParam_ >= 0 ? 1 : 0) <= kCapacity; }
    void push(int32_t param, double value, int32_t kind);

    std::array<GuiEv, kCapacity> ring_{};
    std::size_t head_ = 0, count_ = 0;
    int32_t gestureParam_ = -1;
};
