// Worker threads that run block jobs and hand them back in the order they
// were submitted, and the progress they make, summed for the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threads.hpp"
#include "ornik/ornik.hpp"

namespace ornik::frame {

class BlockPool {
 public:
  // Starts a thread running the function; throws std::system_error when the
  // system will not.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  static std::thread startThread(std::function<void()> run) {
    return startLibraryThread(std::move(run));
  }

  // When not all `workers` can be started: with `fewerWillDo` the pool runs
  // with those that did, or with none, running each job on the caller's
  // thread as it is submitted; otherwise it throws outOfMemory naming the
  // system's reason.
  BlockPool(int workers, bool fewerWillDo, const ThreadStarter& start = startThread);
  // Drops the jobs not started and waits for the running ones, which see
  // stopping() and should end early.
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  int workers() const { return static_cast<int>(threads_.size()); }
  // The workers asked for.
  int wanted() const { return wanted_; }

  // Queues a job behind the others. An exception it throws is kept and
  // rethrown when it is collected.
  void submit(std::function<void()> job);
  // Jobs submitted and not yet finished.
  std::size_t running() const;
  bool oldestDone() const;
  // Waits for the oldest job, calling `idle` on this thread about every 50 ms
  // meanwhile; collects it, rethrowing its exception (or the one `idle`
  // threw, once the job has ended: it may use what the caller owns).
  void collectOldest(const std::function<void()>& idle);

  void requestStop() { stop_ = true; }
  bool stopping() const { return stop_; }

 private:
  struct Entry {
    std::function<void()> work;
    bool done = false;
    std::exception_ptr error;
  };
  void run();
  void shutdown();

  mutable std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable jobDone_;
  std::deque<std::shared_ptr<Entry>> queued_;   // not started, oldest first
  std::deque<std::shared_ptr<Entry>> pending_;  // not collected, oldest first
  std::size_t unfinished_ = 0;
  bool closing_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  int wanted_;
};

// Content bytes done, added from any thread; the caller's thread reports the
// sum to the user's callback.
class ProgressReporter {
 public:
  ProgressReporter(const ProgressCallback& callback, std::uint64_t total)
      : callback_(callback), total_(total) {}

  void add(std::uint64_t n) { done_ += n; }
  // On the caller's thread: reports what is new; throws cancelled when the
  // callback says stop. A callback that throws stops the run for good.
  void poll();
  // Once at the end of a successful run.
  void end();
  void setTotal(std::uint64_t total) { total_ = total; }
  bool cancelled() const { return cancelled_; }

 private:
  const ProgressCallback& callback_;
  std::uint64_t total_;
  std::atomic<std::uint64_t> done_{0};
  std::uint64_t reported_ = 0;
  std::atomic<bool> cancelled_{false};
};

// The progress callback of one block's plain run: adds what it did since its
// last call, and stops it when the run is over.
ProgressCallback blockProgress(ProgressReporter& reporter, const BlockPool& pool);

}  // namespace ornik::frame
