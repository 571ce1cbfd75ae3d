/*
 * Checks that messages visited in place equal those read by the ordinary message queries, and that
 * an unreadable row stops the walk. Both tests store messages in the inbox of one account and go
 * through visit_inbox, which copies every visited row and counts the visits. The walks are run
 * with and without the body, since these use different queries.
 */
#include "modules/db/rule_candidates.h"

#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::db {
namespace {

using namespace std::string_literals;
using records::CachedMessage;
using testing::CacheTest;
using testing::sample_message;

class RuleCandidatesTest : public CacheTest {
protected:
  // The candidates of the inbox, each copied while the visitor has it.
  Result<std::vector<CachedMessage>> visit_inbox(bool with_body, std::size_t& visited) {
    auto connection = connect();
    std::vector<CachedMessage> rows;
    // Reset here so that one counter can serve several walks. As an out parameter it still tells
    // how far a walk came when the result is an error and the rows are lost.
    visited = 0;
    KALVO_CHECK(visit_rule_candidates(connection,
                                      {.account_id = "acc",
                                       .folder = "inbox",
                                       .only_unread = false,
                                       .earliest = std::nullopt,
                                       .limit = 100,
                                       .with_body = with_body},
                                      [&](const RuleCandidateRow& row) {
                                        ++visited;
                                        // The copy has to be made inside the visitor, because the
                                        // views in row point to memory that the next step may
                                        // overwrite.
                                        rows.push_back(to_cached_message(row));
                                      }));
    return rows;
  }
};

// Rows read where SQLite holds them are the messages the row reader gives, whatever their texts
// hold: a body of two mebibytes, NULs, no body, a category or none.
TEST_F(RuleCandidatesTest, RowsReadInPlaceAreTheStoredMessages) {
  // Grows to at least 2097152 bytes. The s suffix keeps the text after the embedded NUL, which a
  // plain C string would cut off.
  std::string large;
  while (large.size() < (2u << 20))
    large += "linha do corpo com\0 um NUL\r\n"s;
  std::vector<CachedMessage> messages;
  const auto add = [&](const std::string& id, std::optional<std::string> body,
                       std::optional<std::string> category, std::string headers) {
    // The digit of the id becomes the day: "m3" is received on 2026-01-03. This gives every
    // message its own time and a known order, but works only for one-digit ids.
    CachedMessage m = sample_message(id, "acc", "inbox", "2026-01-0" + id.substr(1) + "T00:00:00Z");
    m.body = std::move(body);
    m.category = std::move(category);
    m.rawHeaders = std::move(headers);
    m.subject = "Assunto\0 "s + id;
    m.isRead = id == "m2";
    m.isImportant = id == "m3";
    m.hasAttachments = id == "m4";
    messages.push_back(std::move(m));
  };
  // The five cases are a large body, a short one, none at all with an empty category, one made
  // only of NULs, and an empty one with large headers.
  add("m1", large, "Trabalho", std::string(70000, 'h'));
  add("m2", "curto", std::nullopt, "X: y");
  add("m3", std::nullopt, "", "");
  add("m4", "\0\0"s, "Casa\0"s, "Subject: \0"s);
  add("m5", "", std::nullopt, large);
  store(messages);

  for (const bool with_body : {true, false}) {
    SCOPED_TRACE(with_body ? "with the body" : "without the body");
    std::size_t visited = 0;
    auto rows = visit_inbox(with_body, visited);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 5u);
    // With five rows, index 0 is m5 and index 4 is m1.
    for (std::size_t i = 0; i < rows->size(); ++i) {
      // Newest first.
      const std::string id = "m" + std::to_string(5 - i);
      SCOPED_TRACE(id);
      auto stored = get_cached_message(db_path, "acc", id);
      ASSERT_TRUE(stored && stored->has_value());
      // The expectation is read back from the store, not taken from the messages vector, so the
      // comparison is between two readers of the same row.
      CachedMessage expected = **stored;
      // The query without the body gives none for every row, whatever is stored; all other fields
      // must still agree.
      if (!with_body)
        expected.body.reset();
      EXPECT_EQ(rows->at(i), expected);
    }
    // Row 4 is m1, the one with the large body. Its presence must follow the flag, which also
    // shows that the flag has an effect.
    EXPECT_EQ(rows->at(4).body.has_value(), with_body);
    if (with_body) {
      EXPECT_EQ(rows->at(4).body->size(), large.size());
    }
    EXPECT_EQ(rows->at(0).rawHeaders, large);
  }

  // The function that returns whole messages must give the same rows in the same order as a walk
  // with the body.
  auto listed = list_rule_candidate_messages(db_path, "acc", "inbox", false, std::nullopt, 100);
  ASSERT_TRUE(listed) << listed.error();
  std::size_t visited = 0;
  EXPECT_EQ(*listed, *visit_inbox(true, visited));
}

TEST_F(RuleCandidatesTest, ARowThatCannotBeReadEndsTheWalkAfterTheRowsBeforeIt) {
  store({sample_message("m1", "acc", "inbox", "2026-01-01T00:00:00Z"),
         sample_message("m2", "acc", "inbox", "2026-01-02T00:00:00Z"),
         sample_message("m3", "acc", "inbox", "2026-01-03T00:00:00Z")});
  // A blob in a text column is what makes the row unreadable. It goes into the middle message so
  // that there are rows on either side of it.
  sql("UPDATE messages SET body = x'00ff' WHERE id = 'm2'");
  std::size_t visited = 0;
  auto rows = visit_inbox(true, visited);
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().find("BLOB"), std::string::npos) << rows.error();
  // The walk starts at the newest, so m3 is visited, m2 fails and m1 is never reached.
  EXPECT_EQ(visited, 1u);
  // Without the body the same rows read.
  rows = visit_inbox(false, visited);
  ASSERT_TRUE(rows) << rows.error();
  // The blob is not selected this time, so it cannot fail the row and all three are visited.
  EXPECT_EQ(visited, 3u);
}

} // namespace
} // namespace kalvo::db
