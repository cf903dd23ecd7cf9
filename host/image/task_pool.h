// One set of threads for a whole process: the strips and pieces of every frame in flight share the
// cores, instead of each codec call starting threads of its own. No more tasks run at once than the
// pool has threads: a pool thread takes one only while a core is free, so frames in flight share the
// cores as they go, and a frame left alone gets them all. A caller never only waits: it takes tasks
// of its own batch too, always when none of them runs, so a batch finishes even when every pool
// thread is busy elsewhere (or none could be started), and a task may use the pool itself without
// deadlock.
#pragma once

#include "slim_sync.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <thread>
#include <vector>

class TaskPool {
public:
    // Starts up to `threads` threads, until the system refuses one (mayStart false stands for that,
    // in tests): the pool then has those it got. The threads end when the pool is destroyed.
    explicit TaskPool(unsigned threads, const std::function<bool(unsigned)>& mayStart = {});
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // The process's pool, made on first use: one thread for each core (a caller often waits on its
    // output rather than computing). It is never destroyed, so no exit waits on a task still running.
    static TaskPool& Shared();
    // Makes the shared pool on a thread of its own, so that starting its threads overlaps the
    // caller's own start (loading plug-ins); Shared waits for it where it is still being made.
    static void StartShared();
    // The threads the pool has beside its callers (0: callers do everything).
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

    // work(i) for every i in [0, n), at most `width` at once (0: no bound), on the pool's threads and
    // this one. Returns once every started task has ended; the first exception a task threw is thrown
    // here then, and no task starts after it.
    void ForEach(size_t n, unsigned width, const std::function<void(size_t)>& work);

    // produce(i) for every i in [0, n) on the pool and this thread, at most `width` at once (0: no
    // bound) and never more than `window` ahead of the results taken: produce(i) starts only after
    // consume(i - window) has returned, so a ring of `window` slots holds the results. consume(i)
    // runs on this thread in order, as soon as produce(i) is done. consume returning false stops the
    // batch: false is returned once the tasks running end. An exception of produce or consume is
    // thrown here after the same wait.
    bool Ordered(size_t n, unsigned width, size_t window, const std::function<void(size_t)>& produce,
                 const std::function<bool(size_t)>& consume);

private:
    friend class PoolTask;
    // One call's tasks, open to every thread while it is in batches_; its caller's frame holds it.
    struct Batch {
        size_t n = 0;
        size_t next = 0;            // the next task to hand out
        size_t limit = size_t(-1);  // none at or past it is handed out (the ordered window)
        size_t running = 0;         // handed out and not ended
        unsigned width = 0;         // at most this many running (0: no bound)
        bool stopped = false;       // an exception, or a consumer that said stop: none is handed out
        const std::function<void(size_t)>* work = nullptr;
        std::vector<char>* done = nullptr;  // which tasks have ended, when the caller takes them in order
        std::exception_ptr error;
        SlimCondition ended;  // its caller: one of its tasks ended
    };

    void Loop();
    static bool Claimable(const Batch& batch);
    // Hands out a task of the batch under the lock; false when it has none to give now.
    bool Claim(Batch& batch, size_t& index);
    // Wakes a waiting pool thread where a core is free and some batch has a task to give.
    void WakeForFreeCore();
    // Runs a claimed task without the lock and counts it ended.
    void RunClaimed(std::unique_lock<SlimMutex>& lock, Batch& batch, size_t index);
    // Takes the batch's tasks (none past upTo) on this thread while it waits until `until` holds.
    template <class Until>
    void Help(std::unique_lock<SlimMutex>& lock, Batch& batch, Until until, size_t upTo = size_t(-1));
    void Submit(std::unique_lock<SlimMutex>& lock, Batch& batch);
    // Waits for the batch's running tasks and takes it out of the list.
    void Retire(std::unique_lock<SlimMutex>& lock, Batch& batch);

    SlimMutex mutex_;
    SlimCondition work_;         // pool threads: a batch came, has tasks again, or a core is free
    std::list<Batch*> batches_;  // open batches, oldest first
    size_t running_ = 0;         // tasks running, on pool threads and callers alike
    size_t idle_ = 0;            // pool threads waiting for work
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One task beside the caller's own work: run by a pool thread that is free, else by the caller when it
// waits. Wait (or the destructor) returns once it has run; its exception is thrown by Wait.
class PoolTask {
public:
    PoolTask(TaskPool& pool, std::function<void()> task);
    ~PoolTask();
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;
    void Wait();

private:
    TaskPool& pool_;
    std::function<void()> task_;
    std::function<void(size_t)> work_;
    TaskPool::Batch batch_;
    bool submitted_ = false, waited_ = false;
};
