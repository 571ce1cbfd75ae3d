/*
 * Tests the pool's promises about concurrency, idleness, shutdown and failing jobs. The tests hold
 * jobs at a known point with a gate or a shared counter rather than relying on sleeps. Jobs
 * capture locals by reference, so the tests wait for idleness or join the pool before reading the
 * results.
 */
#include "common/thread_pool.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kalvo::common {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::Gate;

TEST(ThreadPool, RunsJobsSideBySideUpToItsLimit) {
  ThreadPool pool(3, ThreadPool::AtShutdown::drop_queued);
  std::atomic<int> arrived = 0;
  std::atomic<int> met = 0;
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      ++arrived;
      // Each job holds its thread until all three have arrived, so met reaches 3 only when three
      // threads are in use together.
      if (eventually(10s, [&] { return arrived.load() == 3; }))
        ++met;
    });
  }
  ASSERT_TRUE(pool.wait_idle(10s));
  EXPECT_EQ(met.load(), 3) << "three blocking jobs must run at once on a pool of three";

  ThreadPool small(2, ThreadPool::AtShutdown::drop_queued);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    small.post([&] {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  ASSERT_TRUE(small.wait_idle(10s));
  EXPECT_LE(threads.size(), 2u);
}

TEST(ThreadPool, WaitIdleReportsARunningJob) {
  ThreadPool pool(1, ThreadPool::AtShutdown::drop_queued);
  Gate gate;
  pool.post([&] { gate.wait(10s); });
  // False whether or not the worker has taken the job yet: it counts as queued before that and as
  // running afterwards.
  EXPECT_FALSE(pool.wait_idle(20ms));
  gate.open();
  EXPECT_TRUE(pool.wait_idle(10s));
}

TEST(ThreadPool, DestructorJoinsRunningJobsAndRunsOrDropsQueuedOnes) {
  for (const auto policy :
       {ThreadPool::AtShutdown::drop_queued, ThreadPool::AtShutdown::run_queued}) {
    const bool drops = policy == ThreadPool::AtShutdown::drop_queued;
    SCOPED_TRACE(drops ? "drop_queued" : "run_queued");
    auto pool = std::make_unique<ThreadPool>(1, policy);
    Gate gate;
    std::atomic<bool> first_running = false;
    std::atomic<bool> first_done = false;
    std::atomic<bool> second_ran = false;
    auto token = std::make_shared<int>(0);
    pool->post([&] {
      first_running = true;
      gate.wait(10s);
      first_done = true;
    });
    // The single thread must be inside the first job before the second is posted; otherwise
    // shutdown could find both still queued.
    ASSERT_TRUE(eventually(10s, [&] { return first_running.load(); }));
    // The captured copy raises the token's count to 2. A count of 1 later shows that the queued
    // job and its captures are gone.
    pool->post([&, token] { second_ran = true; });

    // The destructor joins a worker that is waiting at the gate, so it runs on another thread and
    // leaves this one free to open it.
    std::thread closer([&] { pool.reset(); });
    if (drops) {
      EXPECT_TRUE(eventually(10s, [&] { return token.use_count() == 1; }))
          << "the queued job must be dropped before the running one ends";
    }
    gate.open();
    closer.join();
    EXPECT_TRUE(first_done);
    EXPECT_EQ(second_ran.load(), !drops);
  }
}

TEST(ThreadPool, KeepsServingAfterAJobThrows) {
  ThreadPool pool(1, ThreadPool::AtShutdown::drop_queued);
  std::atomic<bool> ran = false;
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([&] { ran = true; });
  ASSERT_TRUE(pool.wait_idle(10s));
  EXPECT_TRUE(ran);
}

} // namespace
} // namespace kalvo::common
