/*
 * Hands out numbered tasks from a list of open batches, with one mutex guarding both the list and
 * the counters. Pool threads look for work in Loop and callers in Help; both take an index through
 * Claim and run it through RunClaimed, which drops the lock for the task itself. A batch belongs
 * to its caller's frame or to a PoolTask and the list holds only its address, so Retire has to
 * drain and unlink it before it dies. Errors are kept in the batch and rethrown to the caller
 * after that.
 */
#include "task_pool.h"

#include <algorithm>
#include <system_error>

TaskPool::TaskPool(unsigned threads, const std::function<bool(unsigned)>& mayStart) {
    for (unsigned t = 0; t < threads; ++t) {
        if (mayStart && !mayStart(t)) break;
        try {
            threads_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            break;  // the threads there are do the work; callers always take their own share
        }
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<SlimMutex> lock(mutex_);
        stopping_ = true;
    }
    // A pool thread tests stopping_ and starts waiting under one hold of the mutex, so with the
    // flag set under it none can miss this wake.
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

TaskPool& TaskPool::Shared() {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
    static TaskPool* pool = new TaskPool(std::max(1u, std::thread::hardware_concurrency()));
    return *pool;
}

void TaskPool::StartShared() {
    try {
        std::thread([] { Shared(); }).detach();
    } catch (const std::system_error&) {
        // Then the first batch makes it.
    }
}

bool TaskPool::Claimable(const Batch& batch) {
    // With n = 10, limit = 4 and next = 4, nothing is handed out until Ordered raises the limit.
    return !batch.stopped && batch.next < std::min(batch.n, batch.limit) &&
           (!batch.width || batch.running < batch.width);
}

bool TaskPool::Claim(Batch& batch, size_t& index) {
    if (!Claimable(batch)) return false;
    index = batch.next++;
    ++batch.running;
    ++running_;
    return true;
}

void TaskPool::RunClaimed(std::unique_lock<SlimMutex>& lock, Batch& batch, size_t index) {
    // The batch stays valid without the lock: Claim counted this task in running, and Retire does
    // not return before that is 0.
    lock.unlock();
    std::exception_ptr error;
    try {
        (*batch.work)(index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error) {
        // The first exception wins; later ones, from tasks already running, are dropped.
        if (!batch.error) batch.error = error;
        batch.stopped = true;
    }
    if (batch.done) (*batch.done)[index] = 1;
    --batch.running;
    --running_;
    // Notified while the lock is held: once it is released, the caller may see running at 0 and
    // destroy the batch with its condition.
    batch.ended.notify_all();
}

void TaskPool::WakeForFreeCore() {
    if (idle_ == 0 || running_ >= threads_.size()) return;
    if (std::any_of(batches_.begin(), batches_.end(), [](const Batch* b) { return Claimable(*b); })) work_.notify_one();
}

void TaskPool::Loop() {
    std::unique_lock<SlimMutex> lock(mutex_);
    for (;;) {
        Batch* found = nullptr;
        size_t index = 0;
        if (running_ < threads_.size())
            for (Batch* batch : batches_)
                if (Claim(*batch, index)) {
                    found = batch;
                    break;
                }
        if (found) {
            RunClaimed(lock, *found, index);
            continue;
        }
        // Reached only when no task could be claimed, so stopping does not cut short work a thread
        // can still take.
        if (stopping_) return;
        ++idle_;
        work_.wait(lock);
        --idle_;
    }
}

template <class Until>
void TaskPool::Help(std::unique_lock<SlimMutex>& lock, Batch& batch, Until until, size_t upTo) {
    while (!until()) {
        // The caller takes a task while a core is free, when none of its batch runs (so that it always
        // moves on, also inside a task), and always the result it waits for next.
        const bool may = batch.running == 0 || running_ < threads_.size() || upTo != size_t(-1);
        size_t index = 0;
        // When Ordered waits for result 3 and next is already 5, another thread has task 3, so the
        // caller sleeps instead of running ahead.
        if (may && batch.next <= upTo && Claim(batch, index)) {
            RunClaimed(lock, batch, index);
            continue;
        }
        WakeForFreeCore();  // this thread waits: its core may go to a pool thread
        batch.ended.wait(lock);
    }
    WakeForFreeCore();  // and it goes on with work of its own
}

void TaskPool::Submit(std::unique_lock<SlimMutex>&, Batch& batch) {
    batches_.push_back(&batch);
    // The caller takes one task itself; wake a thread for each other one, as far as cores are free.
    const size_t freeCores = threads_.size() > running_ + 1 ? threads_.size() - running_ - 1 : 0;
    // With 8 threads, 2 tasks running, 6 threads idle and n = 4, this wakes min(6, 5, 3) = 3. n
    // must be at least 1, or n - 1 would wrap round.
    const size_t others = std::min({idle_, freeCores, batch.n - 1});
    for (size_t k = 0; k < others; ++k) work_.notify_one();
}

void TaskPool::Retire(std::unique_lock<SlimMutex>& lock, Batch& batch) {
    // Without an upTo, Help lets the caller run whatever is left of the batch here.
    Help(lock, batch, [&] { return batch.running == 0 && (batch.stopped || batch.next >= batch.n); });
    batches_.remove(&batch);
}

void TaskPool::ForEach(size_t n, unsigned width, const std::function<void(size_t)>& work) {
    if (n == 0) return;
    if (n == 1 || width == 1 || threads_.empty()) {
        for (size_t i = 0; i < n; ++i) work(i);
        return;
    }
    Batch batch;
    batch.n = n;
    batch.width = width;
    batch.work = &work;
    std::unique_lock<SlimMutex> lock(mutex_);
    Submit(lock, batch);
    Retire(lock, batch);
    lock.unlock();
    if (batch.error) std::rethrow_exception(batch.error);
}

bool TaskPool::Ordered(size_t n, unsigned width, size_t window, const std::function<void(size_t)>& produce,
                       const std::function<bool(size_t)>& consume) {
    // A window of 0 would set the limit to 0: no task could ever be claimed and the caller would
    // wait for good.
    window = std::max<size_t>(1, window);
    if (threads_.empty() || width == 1) {
        for (size_t i = 0; i < n; ++i) {
            produce(i);
            if (!consume(i)) return false;
        }
        return true;
    }
    if (n == 0) return true;
    std::vector<char> done(n);
    Batch batch;
    batch.n = n;
    batch.limit = window;
    batch.width = width;
    batch.work = &produce;
    batch.done = &done;
    bool whole = true;
    std::unique_lock<SlimMutex> lock(mutex_);
    Submit(lock, batch);
    for (size_t i = 0; i < n && !batch.stopped; ++i) {
        // Only the result due next, when no thread has taken it: the caller is the one writer.
        const auto due = [&] { return done[i] || batch.stopped; };
        Help(lock, batch, due, i);
        // A task that threw is marked done as well, so stopped has to be tested before its result
        // is consumed.
        if (batch.stopped) break;
        lock.unlock();
        bool more = false;
        std::exception_ptr error;
        try {
            more = consume(i);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !batch.error) batch.error = error;
        if (error || !more) {
            whole = false;
            batch.stopped = true;
            break;
        }
        // With a window of 4, the return of consume(0) moves the limit from 4 to 5: task 4 may
        // start and reuse slot 0 of the ring.
        batch.limit = i + 1 + window;
        WakeForFreeCore();
    }
    Retire(lock, batch);
    lock.unlock();
    if (batch.error) std::rethrow_exception(batch.error);
    return whole && !batch.stopped;
}

PoolTask::PoolTask(TaskPool& pool, std::function<void()> task)
    : pool_(pool), task_(std::move(task)), work_([this](size_t) { task_(); }) {
    batch_.n = 1;
    batch_.work = &work_;
    if (pool_.Threads() == 0) return;  // run at Wait
    std::unique_lock<SlimMutex> lock(pool_.mutex_);
    // Submit would wake nobody here, since with n = 1 it leaves the only task to the caller.
    pool_.batches_.push_back(&batch_);
    pool_.work_.notify_one();
    submitted_ = true;
}

PoolTask::~PoolTask() {
    // The wait cannot be left out, as the pool may still hold the address of batch_; an exception
    // leaving a destructor would end the process.
    try {
        Wait();
    } catch (...) {
        // Its owner did not ask how it went.
    }
}

void PoolTask::Wait() {
    if (waited_) return;
    // Set before the task can throw, so a second Wait, or the destructor after a failed one,
    // returns at once and the exception is thrown only once.
    waited_ = true;
    if (!submitted_) {
        task_();
        return;
    }
    std::unique_lock<SlimMutex> lock(pool_.mutex_);
    pool_.Retire(lock, batch_);
    lock.unlock();
    if (batch_.error) std::rethrow_exception(batch_.error);
}
