/*
 * Runs block jobs on a fixed set of worker threads and hands them back strictly in submission
 * order. Each job is an Entry held under one mutex in two deques: in queued_ until a worker takes
 * it, and in pending_ until collectOldest removes it. Workers mark an entry done and signal
 * jobDone_, which collectOldest waits on. ProgressReporter sums bytes from any thread, and only
 * poll, on the caller's thread, reports them.
 */
#include "frame/block_pool.hpp"

#include <chrono>
#include <system_error>

namespace ornik::frame {

BlockPool::BlockPool(int workers, bool fewerWillDo, const ThreadStarter& start) : wanted_(workers) {
  threads_.reserve(static_cast<std::size_t>(workers));
  try {
    for (int i = 0; i < workers; ++i) threads_.push_back(start([this] { run(); }));
  } catch (const std::system_error& e) {
    // The threads already started stay; with none at all, submit runs each job inline.
    if (fewerWillDo) return;
    shutdown();
    throw Error(ErrorCode::outOfMemory, "cannot start a worker thread: " + e.code().message());
  } catch (...) {
    shutdown();
    throw;
  }
}

BlockPool::~BlockPool() { shutdown(); }

void BlockPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    stop_ = true;
    // Dropped jobs never run, so they leave the unfinished count here; their entries stay in
    // pending_ with done still false.
    unfinished_ -= queued_.size();
    queued_.clear();
  }
  workReady_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void BlockPool::run() {
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::unique_lock lock(mutex_);
      workReady_.wait(lock, [this] { return closing_ || !queued_.empty(); });
      // Reached only when closing with nothing queued, so a worker never exits while a queued job
      // remains.
      if (queued_.empty()) return;
      entry = std::move(queued_.front());
      queued_.pop_front();
    }
    std::exception_ptr error;
    try {
      entry->work();
    } catch (...) {
      error = std::current_exception();
    }
    entry->work = nullptr;  // what the job held goes now, not at collection
    {
      // The collector must hold the last reference to the entry and its
      // exception, so that it alone frees what it reads.
      std::lock_guard lock(mutex_);
      entry->error = std::move(error);
      entry->done = true;
      --unfinished_;
      entry.reset();
    }
    jobDone_.notify_all();
  }
}

void BlockPool::submit(std::function<void()> job) {
  auto entry = std::make_shared<Entry>();
  // The finished entry still joins pending_, so it is collected in its turn behind earlier jobs.
  if (threads_.empty()) {
    // No worker could start: the caller's thread does the work.
    try {
      job();
    } catch (...) {
      entry->error = std::current_exception();
    }
    entry->done = true;
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(entry));
    return;
  }
  entry->work = std::move(job);
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(entry);
    queued_.push_back(std::move(entry));
    ++unfinished_;
  }
  workReady_.notify_one();
}

std::size_t BlockPool::running() const {
  std::lock_guard lock(mutex_);
  return unfinished_;
}

bool BlockPool::oldestDone() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty() && pending_.front()->done;
}

void BlockPool::collectOldest(const std::function<void()>& idle) {
  std::shared_ptr<Entry> entry;
  std::exception_ptr idleError;
  {
    std::unique_lock lock(mutex_);
    // pending_ must hold a job here, since front() is read without a check.
    while (!pending_.front()->done) {
      if (jobDone_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout &&
          idle && !idleError) {
        lock.unlock();
        try {
          idle();
        } catch (...) {
          // The job may still use what its caller owns: stop it and wait.
          idleError = std::current_exception();
          stop_ = true;
        }
        lock.lock();
      }
    }
    entry = std::move(pending_.front());
    pending_.pop_front();
  }
  if (idleError) std::rethrow_exception(idleError);
  if (entry->error) std::rethrow_exception(entry->error);
}

void ProgressReporter::poll() {
  if (!callback_) return;
  const std::uint64_t done = done_;
  // The callback hears only of new progress. A second poll with the same total returns at once.
  if (done == reported_) return;
  reported_ = done;
  bool go = false;
  try {
    go = callback_(done, total_);
  } catch (...) {
    cancelled_ = true;
    throw;
  }
  if (!go) {
    cancelled_ = true;
    throw Error(ErrorCode::cancelled);
  }
}

void ProgressReporter::end() {
  if (callback_) callback_(done_, total_);
}

ProgressCallback blockProgress(ProgressReporter& reporter, const BlockPool& pool) {
  // Shared by the copies std::function may make of it.
  auto last = std::make_shared<std::uint64_t>(0);
  return [&reporter, &pool, last](std::uint64_t done, std::uint64_t) {
    // Each call receives a cumulative count. Calls with 100 and then 250 add 100 and then 150.
    reporter.add(done - *last);
    *last = done;
    // Returning false stops the block's run once the user has cancelled or the pool is stopping.
    return !reporter.cancelled() && !pool.stopping();
  };
}

}  // namespace ornik::frame
