/*
 * Gives database tests a fresh cache file and short ways to fill and inspect it. The fixture
 * creates the database before each test body, and its helpers reach it through the path alone,
 * opening a new connection per call, so they see what is committed and not a test's unfinished
 * transaction. The free functions build records in memory; nothing is stored until a test passes
 * them on.
 */
#pragma once

// Shared pieces of the database tests: a temp folder per test, a created cache database, and
// records with readable defaults.

#include "modules/db/cache_database.h"
#include "modules/db/connection.h"
#include "modules/db/message_store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kalvo::db::testing {

using test_support::TempDir;

// A test with a fresh, created cache database at db_path.
class CacheTest : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a database that
  // failed to open.
  void SetUp() override {
    auto opened = open_cache_database(db_path);
    ASSERT_TRUE(opened) << opened.error();
  }

  // A connection for looking at or arranging rows directly.
  Connection connect() const {
    // Throws where the other helpers assert, because ASSERT macros work only in functions that
    // return void.
    auto connection = Connection::open(db_path);
    if (!connection)
      throw std::runtime_error(connection.error());
    return std::move(connection).value();
  }

  // A failed assertion returns from this helper only; the calling test is marked failed but goes
  // on.
  void sql(const char* script) const {
    auto connection = connect();
    auto done = connection.execute_script(script);
    ASSERT_TRUE(done) << done.error() << "\n" << script;
  }

  // Reads the first column of the first row as an integer, as for a COUNT query. A query that
  // yields no row throws instead of passing for 0.
  std::int64_t scalar(const char* query) const {
    auto connection = connect();
    auto statement = connection.prepare(query);
    if (!statement)
      throw std::runtime_error(statement.error());
    auto row = statement->step();
    if (!row || !*row)
      throw std::runtime_error(std::string("no row: ") + query);
    return statement->int64(0).value();
  }

  // Stores the messages, without attachments, as a synchronisation's batch.
  void store(std::vector<records::CachedMessage> messages) const {
    std::vector<CachedMessageWithAttachments> batch;
    for (auto& message : messages)
      batch.push_back({std::move(message), {}});
    auto stored = store_synced_messages(db_path, batch);
    ASSERT_TRUE(stored) << stored.error();
  }

  // Must stay above db_path: members are initialised in the order of their declaration, and
  // db_path's initialiser calls dir.
  TempDir dir;
  std::string db_path = dir.file("cache.sqlite");
};

// The id runs through subject, body and headers, so "m1" gives "Assunto m1" and rows can be told
// apart by their text.
inline records::CachedMessage
sample_message(const std::string& id, const std::string& account = "acc",
               const std::string& folder = "inbox",
               const std::string& received_at = "2026-01-10T08:00:00+00:00") {
  records::CachedMessage message;
  message.id = id;
  message.accountId = account;
  message.folder = folder;
  message.fromAddr = "Ana <ana@example.com>";
  message.toAddr = "bruno@example.com";
  message.subject = "Assunto " + id;
  message.bodyPreview = "Prévia";
  message.body = "Corpo de " + id;
  message.rawHeaders = "Subject: Assunto " + id + "\r\n";
  message.receivedAt = received_at;
  return message;
}

// The row id joins message and section with "::", so message "m1" and section "2" give
// "m1::imap-part:2".
inline records::CachedAttachment sample_attachment(const std::string& message_id,
                                                   const std::string& section,
                                                   const std::string& file_name = "a.pdf") {
  records::CachedAttachment attachment;
  attachment.id = message_id + "::imap-part:" + section;
  attachment.messageId = message_id;
  attachment.fileName = file_name;
  attachment.mimeType = "application/pdf";
  attachment.sizeBytes = 1234;
  return attachment;
}

} // namespace kalvo::db::testing
