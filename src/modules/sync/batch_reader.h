#pragma once

// The reading side of a synchronisation run: a thread of its own fetches and reads the run's
// batches while the run's thread stores them, and the parsing of a batch is shared by both
// threads whenever the run's thread has nothing to store.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "modules/db/message_store.h"
#include "modules/imap/responses.h"

namespace kalvo::sync {

// One batch as the run's thread takes it: the messages to store, and the reasons of those left
// out.
struct ReadBatch {
  std::vector<db::CachedMessageWithAttachments> messages;
  std::vector<std::string> left_out;
};

// One batch on its way from the wire to the store. The reading thread fills in the answer and the
// responses chosen from it; both threads then parse those, each taking the next one not taken;
// the reading thread adds what it had to fetch again and marks the batch ready.
struct PendingBatch {
  std::vector<imap::FetchedMessage> answer;
  std::vector<const imap::FetchedMessage*> chosen;
  // Called on either thread, for different responses at the same time.
  std::function<db::CachedMessageWithAttachments(const imap::FetchedMessage&)> parse;
  // One per chosen response, each written by the thread that took it.
  std::vector<db::CachedMessageWithAttachments> parsed;
  std::atomic<std::size_t> next_to_parse = 0;
  std::atomic<std::size_t> parsed_count = 0;
  // Set under the reader's lock.
  ReadBatch batch;
  bool ready = false;
};

// Runs `read` on a thread of its own; batches come out of next() in the order published, at most
// `read_ahead` published and not yet taken. Until stop() has returned (the destructor calls it),
// whatever `read` uses (the IMAP client) belongs to the reading thread alone.
class BatchReader {
public:
  using Read = std::function<Result<void>(BatchReader&)>;

  BatchReader(std::size_t read_ahead, Read read);
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;
  ~BatchReader();

  // For the run's thread. The next batch; none once `read` returned and every batch was taken;
  // or, after the batches published before it, the failure `read` returned. An exception thrown
  // by `read` is thrown here, and so is one of a parse that this thread runs.
  Result<std::optional<ReadBatch>> next();

  // For the reading thread: hands a batch over as soon as there is room; false when the reader
  // is stopping and the batch is not wanted.
  bool publish(std::shared_ptr<PendingBatch> batch);
  // Parses what the run's thread has not taken, then waits for what it took; false when the
  // reader is stopping.
  bool finish_parsing(PendingBatch& batch);
  // The batch as the run's thread takes it.
  void mark_ready(PendingBatch& pending, ReadBatch batch);

  // Ends the reading at its next hand-over (a read under way runs to its end or its time limit)
  // and waits for the thread.
  void stop();

private:
  void parse_some(PendingBatch& batch);
  void run(const Read& read);

  const std::size_t read_ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<PendingBatch>> pending_;
  std::optional<Error> failure_;
  std::exception_ptr exception_;
  bool finished_ = false;
  bool stopping_ = false;
  // Last, so that it starts once everything it uses is there.
  std::thread thread_;
};

} // namespace kalvo::sync
