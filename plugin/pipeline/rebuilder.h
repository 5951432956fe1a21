#pragma once
// The rebuild worker and the lock-free hand-over of amplifiers between threads.
//
// The audio thread never builds, waits for or frees an amplifier. When it wants a reference
// amplifier settled at the present settings it raises a request and wakes the main thread,
// which starts one worker; the worker posts the result in the one-slot mailbox builtNode; the
// audio thread takes it and pushes whatever it no longer needs onto the retiredNodes stack,
// which the main thread frees. Only atomic exchanges and a compare-and-swap push happen on the
// audio thread's side.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "model/amp.h"
#include "plugin/pipeline/shared.h"

// Carries one amplifier between the worker, the audio thread and the main thread, together
// with the circuit values it was built for. Destroying a node destroys its amplifier.
struct AmpNode {
    std::unique_ptr<vela::Amp> held;
    AmpNode* next = nullptr;  // link of the retiredNodes stack
    ParamValues vals{};       // circuit values (see circuitVals)
};

// Destroys every node of a retiredNodes-style list and the amplifiers they hold.
void freeNodes(AmpNode* head);

struct Rebuilder {
    // Hand-over with the audio thread: atomic exchanges only.
    std::atomic<AmpNode*> builtNode{nullptr};     // one-slot mailbox, worker -> audio
    std::atomic<AmpNode*> retiredNodes{nullptr};  // stack: audio pushes, main frees
    std::atomic<bool> rebuildRequested{false};    // audio asks the main thread for a worker
    std::atomic<bool> rebuildPending{false};      // requested, result not yet taken
    std::atomic<bool> workerRunning{false};       // started, outcome not yet consumed

    // Main thread and the worker.
    std::thread worker;
    std::mutex workerMutex;                // serialises starting and joining (main thread)
    std::atomic<bool> cancelBuild{false};  // tells a running build to stop

    // `wakeMain(ctx)` asks the host for one main-thread callback; it must be callable from the
    // audio thread (lock-free, no allocation).
    Rebuilder(const Shared& shared, void (*wakeMain)(void*), void* ctx);
    ~Rebuilder();  // cancels and joins
    Rebuilder(const Rebuilder&) = delete;
    Rebuilder& operator=(const Rebuilder&) = delete;

    // Main thread. Frees every retired node.
    void collectRetired();
    // Main thread, while the instance is active: starts the worker for sampleRate when the audio
    // thread asked for one and none runs. A thread that cannot be started is forgotten (the
    // audio thread asks again once the values have rested).
    void startIfRequested(double sampleRate);
    // Main thread: cancels and joins a running worker, frees every node in the mailbox and on
    // the stack, and clears every request.
    void join();

    // Audio thread. The finished build, if one is waiting (the caller owns it).
    AmpNode* takeBuilt() { return builtNode.exchange(nullptr); }
    // Audio thread: hands a node to the main thread for freeing and ends the rebuild cycle.
    void retireBuilt(AmpNode* node);
    // Audio thread: neither a request nor a build is outstanding.
    bool idleCycle() const { return !workerRunning.load() && !rebuildPending.load(); }
    // Audio thread: asks for a rebuild at the present parameter values.
    void request();

    // Lock-free push onto retiredNodes. Any thread.
    void retire(AmpNode* node);

  private:
    void run(double sampleRate);  // the worker's body
    void giveUp();

    const Shared& shared_;
    void (*wakeMain_)(void*);
    void* ctx_;
};
