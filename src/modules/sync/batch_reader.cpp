/*
 * Moves batches from a reading thread to a consuming one through a bounded deque guarded by one
 * mutex and one condition variable. A batch is published before it is parsed, so both threads can
 * claim its responses through an atomic index, and it leaves the deque only after mark_ready has
 * filled in its result. run records how the reading ended, and next reports that once no ready
 * batch is at the front.
 */
#include "modules/sync/batch_reader.h"

#include <utility>

namespace kalvo::sync {

BatchReader::BatchReader(std::size_t read_ahead, Read read)
    : read_ahead_(read_ahead), thread_([this, read = std::move(read)] { run(read); }) {}

BatchReader::~BatchReader() {
  stop();
}

Result<std::optional<ReadBatch>> BatchReader::next() {
  std::unique_lock lock(mutex_);
  while (true) {
    const std::shared_ptr<PendingBatch> front = pending_.empty() ? nullptr : pending_.front();
    if (front && front->ready) {
      pending_.pop_front();
      changed_.notify_all();
      return std::optional<ReadBatch>(std::move(front->batch));
    }
    // Tested before parsing, so an unready batch left behind by a reader that threw is not parsed
    // for a result nobody would mark ready.
    if (finished_) {
      if (exception_)
        std::rethrow_exception(exception_);
      if (failure_)
        return *failure_;
      return std::optional<ReadBatch>();
    }
    if (front && front->next_to_parse.load() < front->chosen.size()) {
      lock.unlock();
      parse_some(*front);
      lock.lock();
      continue;
    }
    changed_.wait(lock);
  }
}

bool BatchReader::publish(std::shared_ptr<PendingBatch> batch) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_.size() < read_ahead_ || stopping_; });
  if (stopping_)
    return false;
  pending_.push_back(std::move(batch));
  changed_.notify_all();
  return true;
}

bool BatchReader::finish_parsing(PendingBatch& batch) {
  parse_some(batch);
  std::unique_lock lock(mutex_);
  changed_.wait(lock,
                [&] { return batch.parsed_count.load() == batch.chosen.size() || stopping_; });
  return !stopping_;
}

void BatchReader::mark_ready(PendingBatch& pending, ReadBatch batch) {
  std::lock_guard lock(mutex_);
  pending.batch = std::move(batch);
  pending.ready = true;
  changed_.notify_all();
}

void BatchReader::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a waiter cannot test its condition and then sleep through the
    // notification.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void BatchReader::parse_some(PendingBatch& batch) {
  const std::size_t count = batch.chosen.size();
  // With 3 chosen responses, fetch_add hands out 0, 1 and 2 once each across both threads; a value
  // of 3 or more ends the loop.
  for (std::size_t i = batch.next_to_parse.fetch_add(1); i < count;
       i = batch.next_to_parse.fetch_add(1)) {
    batch.parsed[i] = batch.parse(*batch.chosen[i]);
    if (batch.parsed_count.fetch_add(1) + 1 == count) {
      // Under the lock, so that a thread about to wait for the count cannot miss it.
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
  }
}

void BatchReader::run(const Read& read) {
  std::optional<Error> failure;
  std::exception_ptr exception;
  try {
    auto read_all = read(*this);
    if (!read_all)
      failure = read_all.take_error();
  } catch (...) {
    exception = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    exception_ = exception;
    finished_ = true;
  }
  changed_.notify_all();
}

} // namespace kalvo::sync
