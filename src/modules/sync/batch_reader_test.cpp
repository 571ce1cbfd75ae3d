#include "modules/sync/batch_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;

// A batch of `count` responses whose bodies name them "b{batch}m{n}"; parsing a response gives
// the message of that id.
std::shared_ptr<PendingBatch> batch_of(int batch, int count,
                                       std::function<void(const std::string&)> on_parse = {}) {
  auto pending = std::make_shared<PendingBatch>();
  for (int n = 0; n < count; ++n) {
    imap::FetchedMessage response;
    response.uid = static_cast<std::uint32_t>(n + 1);
    response.body = "b" + std::to_string(batch) + "m" + std::to_string(n);
    pending->answer.push_back(std::move(response));
  }
  for (const imap::FetchedMessage& response : pending->answer)
    pending->chosen.push_back(&response);
  pending->parsed.resize(pending->chosen.size());
  pending->parse = [on_parse](const imap::FetchedMessage& response) {
    if (on_parse)
      on_parse(*response.body);
    db::CachedMessageWithAttachments entry;
    entry.message.id = *response.body;
    return entry;
  };
  return pending;
}

// Publishes, parses and hands over `batches` batches as the synchronisation's reader does.
Result<void> read_batches(BatchReader& reader, int batches, int count,
                          std::function<void(const std::string&)> on_parse = {}) {
  for (int b = 0; b < batches; ++b) {
    auto pending = batch_of(b, count, on_parse);
    if (!reader.publish(pending) || !reader.finish_parsing(*pending))
      return {};
    ReadBatch batch;
    batch.messages = std::move(pending->parsed);
    batch.left_out = {"left out of " + std::to_string(b)};
    reader.mark_ready(*pending, std::move(batch));
  }
  return {};
}

std::vector<std::string> ids(const ReadBatch& batch) {
  std::vector<std::string> out;
  for (const auto& entry : batch.messages)
    out.push_back(entry.message.id);
  return out;
}

std::vector<std::string> expected_ids(int batch, int count) {
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n)
    out.push_back("b" + std::to_string(batch) + "m" + std::to_string(n));
  return out;
}

// The run's thread asks for each batch at once, so both threads take parses of the same batch;
// every message comes out once, at its place, whoever parsed it.
TEST(BatchReader, GivesEveryBatchInOrderEachMessageParsedOnce) {
  for (const std::size_t read_ahead : {1u, 2u}) {
    SCOPED_TRACE("read ahead " + std::to_string(read_ahead));
    std::atomic<int> parses = 0;
    BatchReader reader(read_ahead, [&](BatchReader& self) {
      return read_batches(self, 30, 20, [&](const std::string&) { ++parses; });
    });
    for (int b = 0; b < 30; ++b) {
      auto batch = reader.next();
      ASSERT_TRUE(batch) << batch.error();
      ASSERT_TRUE(batch->has_value());
      EXPECT_EQ(ids(**batch), expected_ids(b, 20));
      EXPECT_EQ((*batch)->left_out, std::vector<std::string>{"left out of " + std::to_string(b)});
    }
    auto end = reader.next();
    ASSERT_TRUE(end) << end.error();
    EXPECT_FALSE(end->has_value());
    EXPECT_EQ(parses.load(), 600);
  }
}

// A failure of the reading comes after the batches handed over before it, and stays the answer.
TEST(BatchReader, AReadingFailureComesAfterTheBatchesReadBeforeIt) {
  BatchReader reader(2, [](BatchReader& self) -> Result<void> {
    KALVO_CHECK(read_batches(self, 2, 5));
    return fail(ErrorKind::network, "conexão perdida");
  });
  for (int b = 0; b < 2; ++b) {
    auto batch = reader.next();
    ASSERT_TRUE(batch && batch->has_value());
    EXPECT_EQ(ids(**batch), expected_ids(b, 5));
  }
  for (int again = 0; again < 2; ++again) {
    auto failed = reader.next();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "conexão perdida");
    EXPECT_EQ(failed.error_kind(), ErrorKind::network);
  }
}

// A parse that throws, on either thread, ends the run with the exception rather than a hang or a
// batch with a hole.
TEST(BatchReader, AParseThatThrowsReachesTheRunsThread) {
  BatchReader reader(1, [](BatchReader& self) {
    return read_batches(self, 3, 20, [](const std::string& id) {
      if (id == "b1m7")
        throw std::runtime_error("parse");
    });
  });
  auto first = reader.next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(ids(**first), expected_ids(0, 20));
  EXPECT_THROW((void)reader.next(), std::runtime_error);
}

// The run's thread gives up (a store failed) while the reader waits for room: the reader stops at
// its hand-over and the end of the run does not wait for the batches never asked for.
TEST(BatchReader, StoppingReleasesAReaderWaitingForRoom) {
  std::atomic<int> published = 0;
  std::atomic<bool> returned = false;
  {
    BatchReader reader(1, [&](BatchReader& self) -> Result<void> {
      for (int b = 0; b < 100; ++b) {
        auto pending = batch_of(b, 3);
        if (!self.publish(pending) || !self.finish_parsing(*pending))
          break;
        ++published;
        self.mark_ready(*pending, ReadBatch{std::move(pending->parsed), {}});
      }
      returned = true;
      return {};
    });
    auto first = reader.next();
    ASSERT_TRUE(first && first->has_value());
    // The reader hands the second over and then waits for room for the third.
    ASSERT_TRUE(test_support::eventually(10s, [&] { return published.load() == 2; }));
  }
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(published.load(), 2);
}

} // namespace
} // namespace kalvo::sync
