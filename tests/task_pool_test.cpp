// The process's task pool: every task once, results taken in order within their window, exceptions
// brought back to the caller, pools the system gave fewer threads or none, and nested use.
#include "task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// The highest number of tasks seen running at once.
struct Concurrency {
    // now counts the tasks between Enter and Leave; most only grows.
    std::atomic<unsigned> now{0}, most{0};
    void Enter() {
        const unsigned n = ++now;
        unsigned seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this thread has stored n or
        // another has stored at least as much.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    // Must follow each Enter, or later tasks would be counted on top of one that has ended.
    void Leave() { --now; }
};

// Enough work for other threads to take tasks while one is still running.
unsigned Spin(size_t i) {
    // volatile keeps the compiler from dropping the loop; the unsigned arithmetic may wrap freely.
    volatile unsigned x = static_cast<unsigned>(i);
    for (int k = 0; k < 20000; ++k) x = x * 1664525u + 1013904223u;
    return x;
}

TEST(TaskPool, ForEachRunsEveryTaskOnceWithinItsWidth) {
    // No threads leaves the work to the caller, and width 0 sets no limit. The last case has no
    // tasks at all.
    const struct {
        unsigned threads, width;
        size_t n;
    } cases[] = {{0, 0, 7}, {1, 0, 1}, {3, 0, 100}, {3, 2, 50}, {8, 1, 20}, {8, 3, 64}, {8, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, width " << c.width << ", " << c.n << " tasks");
        TaskPool pool(c.threads);
        // One counter for each task, starting at 0, shows a task left out as well as one run
        // twice.
        std::vector<std::atomic<int>> runs(c.n);
        Concurrency concurrency;
        pool.ForEach(c.n, c.width, [&](size_t i) {
            concurrency.Enter();
            Spin(i);
            ++runs[i];
            concurrency.Leave();
        });
        for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
        if (c.width) {
            EXPECT_LE(concurrency.most.load(), c.width);
        }
        // The caller may run tasks beside the pool's threads, hence the one more: with 0 threads
        // at most one task runs at a time.
        EXPECT_LE(concurrency.most.load(), c.threads + 1);
    }
}

TEST(TaskPool, OrderedTakesResultsInOrderWithinTheWindow) {
    // The cases include a window of one, which forces strict turns, and a window of 16 wider than
    // its 5 tasks.
    const struct {
        unsigned threads, width;
        size_t window, n;
    } cases[] = {{0, 0, 4, 10}, {1, 0, 1, 9}, {4, 0, 2, 40}, {4, 3, 8, 40}, {8, 0, 16, 5}, {8, 1, 3, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, width " << c.width << ", window " << c.window);
        TaskPool pool(c.threads);
        std::vector<std::atomic<int>> produced(c.n);
        // Tells the producers how far the consumer has come. With a window of 2, task 5 may start
        // only when 5 - 2 + 1 = 4 results, 0 to 3, have been taken.
        std::atomic<size_t> consumed{0};
        std::vector<size_t> order;
        // Producers on several threads only raise this flag; the test checks it once after the
        // run.
        std::atomic<bool> outsideWindow{false};
        Concurrency concurrency;
        const bool whole = pool.Ordered(
            c.n, c.width, c.window,
            [&](size_t i) {
                concurrency.Enter();
                // consume(i - window) has returned: its slot of the ring is free.
                if (i >= c.window && consumed.load() < i - c.window + 1) outsideWindow = true;
                Spin(i);
                // Counted as the last of the work, so a consumer that sees 1 knows that the task
                // has got this far.
                ++produced[i];
                concurrency.Leave();
            },
            [&](size_t i) {
                EXPECT_EQ(produced[i].load(), 1) << "result " << i << " taken before it was made";
                // A plain vector is enough only because the consumer is expected to be called for
                // one result at a time.
                order.push_back(i);
                ++consumed;
                return true;
            });
        EXPECT_TRUE(whole);
        EXPECT_FALSE(outsideWindow.load());
        // Ends the test on a wrong count, since the loop after it indexes order up to c.n.
        ASSERT_EQ(order.size(), c.n);
        for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(order[i], i);
        if (c.width) {
            EXPECT_LE(concurrency.most.load(), c.width);
        }
    }
}

TEST(TaskPool, OrderedStopsWhenTheConsumerSaysSo) {
    for (unsigned threads : {0u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TaskPool pool(threads);
        // Far more tasks than the stop needs, so that running on would show in highest.
        constexpr size_t kWindow = 3, kStopAt = 5, kTasks = 100;
        std::atomic<size_t> highest{0};
        std::vector<size_t> taken;
        const bool whole = pool.Ordered(
            kTasks, 0, kWindow,
            [&](size_t i) {
                // Keeps the largest index started, by the same retry loop as in Concurrency.
                size_t seen = highest.load();
                while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                }
            },
            [&](size_t i) {
                taken.push_back(i);
                // Result 5 is still taken, then false ends the run.
                return i != kStopAt;
            });
        EXPECT_FALSE(whole);
        // Results 0 to 5 make six. Task 8 would need the consumer to go on after result 5, so 7 is
        // the highest index that may start.
        EXPECT_EQ(taken.size(), kStopAt + 1);
        // Nothing past the window of the last result taken was started.
        EXPECT_LT(highest.load(), kStopAt + kWindow);
    }
}

TEST(TaskPool, ExceptionsReachTheCallerOnceEveryTaskHasEnded) {
    for (unsigned threads : {0u, 1u, 6u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TaskPool pool(threads);
        std::atomic<int> running{0};
        auto failAt = [&](size_t bad) {
            // bad is copied because the returned task outlives this call; running is a reference
            // to the counter of this round.
            return [&running, bad](size_t i) {
                ++running;
                Spin(i);
                // Lowered before the throw, so the failing task does not stay counted.
                --running;
                if (i == bad) throw std::runtime_error("task " + std::to_string(i));
            };
        };
        EXPECT_THROW(pool.ForEach(40, 0, failAt(7)), std::runtime_error);
        // 0 means that no task is still at work when the exception arrives, not that all 40 were
        // run.
        EXPECT_EQ(running.load(), 0);
        EXPECT_THROW(pool.Ordered(40, 0, 4, failAt(9), [](size_t) { return true; }), std::runtime_error);
        EXPECT_EQ(running.load(), 0);
        // No index equals size_t(-1), so the tasks all succeed and only the consumer throws. Its
        // logic_error cannot be mistaken for a task's runtime_error.
        EXPECT_THROW(pool.Ordered(40, 0, 4, failAt(size_t(-1)),
                                  [](size_t i) -> bool {
                                      if (i == 3) throw std::logic_error("consumer");
                                      return true;
                                  }),
                     std::logic_error);
        EXPECT_EQ(running.load(), 0);
        // The pool is whole after them.
        std::atomic<int> after{0};
        pool.ForEach(10, 0, [&](size_t) { ++after; });
        EXPECT_EQ(after.load(), 10);
    }
}

TEST(TaskPool, ThreadsTheSystemRefusesAreLeftOut) {
    const struct { unsigned asked, given; } cases[] = {{4, 0}, {4, 1}, {4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.given << " of " << c.asked << " threads");
        // The second argument decides for each thread number whether that thread starts: with 3 of
        // 4 given, numbers 0 to 2 do and 3 does not.
        TaskPool pool(c.asked, [&](unsigned t) { return t < c.given; });
        EXPECT_EQ(pool.Threads(), c.given);
        std::atomic<int> sum{0};
        pool.ForEach(30, 0, [&](size_t i) { sum += static_cast<int>(i); });
        // The sum of 0 to 29 is 435; a task lost with a refused thread would lower it.
        EXPECT_EQ(sum.load(), 29 * 30 / 2);
        std::vector<size_t> order;
        EXPECT_TRUE(pool.Ordered(
            12, 0, 2, [](size_t i) { Spin(i); },
            [&](size_t i) {
                order.push_back(i);
                return true;
            }));
        EXPECT_EQ(order.size(), 12u);
        bool ran = false;
        PoolTask task(pool, [&] { ran = true; });
        // ran is no atomic, so it may be read only after Wait. With no threads given, the waiting
        // caller is the only one left to run the task.
        task.Wait();
        EXPECT_TRUE(ran);
    }
}

// Every thread of a small pool inside a task that waits for tasks of its own: the waiters take them.
TEST(TaskPool, NestedUseFromInsideATaskFinishes) {
    for (unsigned threads : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TaskPool pool(threads);
        std::atomic<int> inner{0};
        pool.ForEach(8, 0, [&](size_t) {
            pool.ForEach(6, 0, [&](size_t j) {
                Spin(j);
                ++inner;
            });
            // Each outer task has its own order, so the outer tasks do not disturb one another's
            // check.
            std::vector<size_t> order;
            pool.Ordered(
                5, 0, 2, [&](size_t) { pool.ForEach(3, 0, [&](size_t) { ++inner; }); },
                [&](size_t j) {
                    order.push_back(j);
                    return true;
                });
            EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
            // Started beside the outer task and waited for inside it, a third way to nest.
            PoolTask beside(pool, [&] { pool.ForEach(4, 0, [&](size_t) { ++inner; }); });
            beside.Wait();
        });
        // Each of the 8 outer tasks adds 6, then 5 times 3, then 4, which makes 25 and 200 in all.
        EXPECT_EQ(inner.load(), 8 * (6 + 5 * 3 + 4));
    }
}

TEST(TaskPool, PoolTaskRunsOnceAndItsExceptionReachesWait) {
    for (unsigned threads : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TaskPool pool(threads);
        std::atomic<int> runs{0};
        {
            PoolTask task(pool, [&] {
                Spin(1);
                ++runs;
            });
        }  // the destructor waits
        EXPECT_EQ(runs.load(), 1);
        // The exception is held until Wait, which throws it again in the caller's thread.
        PoolTask failing(pool, [] { throw std::runtime_error("check"); });
        EXPECT_THROW(failing.Wait(), std::runtime_error);
        // Its destructor neither runs it again nor throws.
    }
}

TEST(TaskPool, TheSharedPoolHasAThreadForEachCore) {
    // hardware_concurrency may return 0 when the count is unknown; one thread is expected then.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Equal addresses show that each call returns the same pool.
    EXPECT_EQ(&TaskPool::Shared(), &TaskPool::Shared());
    EXPECT_EQ(TaskPool::Shared().Threads(), cores);
}

}  // namespace
