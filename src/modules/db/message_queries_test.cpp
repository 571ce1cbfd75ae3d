/*
 * Runs the message queries against a cache database at db_path and checks both what they return
 * and what they leave stored. Tests seed rows through the store functions or raw SQL, make the
 * call, then read the outcome back through the lookups, the attachment list or a COUNT. The calls
 * go through the overloads that take a path, so every step sees what the previous one committed.
 * Near-miss rows (another account, another folder, a similar id) sit beside the matching ones, so
 * a dropped condition changes a count or a list. Answers are often nested: the outer Result tells
 * failure, the optional inside tells a missing row.
 */
#include "modules/db/message_queries.h"

#include "modules/db/message_store.h"
#include "modules/db/testing/test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kalvo::db {
namespace {

using records::CachedMessage;
using testing::CacheTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::sample_attachment;
using testing::sample_message;

// Fixture for the tests below. The database path, the temporary directory and the store, sql and
// scalar helpers come from CacheTest; GoogleTest builds a new fixture object for each test. The
// two helpers here build a row and read back its owner.
class MessageQueriesTest : public CacheTest {
protected:
  // Starts from sample_message, so a test names only what its query filters or sorts on. Rows are
  // unread unless told otherwise, which the unread counts rely on.
  CachedMessage message(const std::string& id, const std::string& account,
                        const std::string& folder, const std::string& received_at,
                        bool is_read = false) {
    CachedMessage m = sample_message(id, account, folder, received_at);
    m.isRead = is_read;
    return m;
  }
  // Looks the row up by id alone, since the account is what the caller wants to learn. A failed
  // query or a missing row records a failure naming the id and returns a blank account instead of
  // dereferencing nothing, so the calling test can go on.
  std::string account_of(const std::string& id) {
    auto found = get_cached_message_by_id(db_path, id);
    EXPECT_TRUE(found && found->has_value()) << id;
    return found && found->has_value() ? (*found)->accountId : "";
  }
};

// Keeps the order of the messages, so comparing the result with a list checks the sorting as well
// as the selection.
std::vector<std::string> ids(const std::vector<CachedMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back(m.id);
  return out;
}

TEST_F(MessageQueriesTest, LookupsByAccountAndId) {
  store({message("m1", "acc", "archive", "2026-01-01T00:00:00+00:00")});
  EXPECT_TRUE(get_cached_message(db_path, "acc", "m1")->has_value());
  // The id exists, but under "acc": the lookup needs both to match. The arrow passes through the
  // Result to the optional inside, so this expects a successful answer with no row, not an error.
  EXPECT_FALSE(get_cached_message(db_path, "other", "m1")->has_value());
  EXPECT_FALSE(get_cached_message(db_path, "acc", "m2")->has_value());
  EXPECT_EQ((*get_cached_message_by_id(db_path, "m1"))->accountId, "acc");
  EXPECT_FALSE(get_cached_message_by_id(db_path, "m2")->has_value());
  EXPECT_EQ(*get_cached_message_folder(db_path, "acc", "m1"),
            std::optional<std::string>("archive"));
  // The star unwraps the Result only; what is compared with nullopt is the optional folder. Asking
  // through the wrong account therefore reads the same as asking for an unknown message.
  EXPECT_EQ(*get_cached_message_folder(db_path, "other", "m1"), std::nullopt);
}

TEST_F(MessageQueriesTest, CountsUnreadMessagesOfOneFolder) {
  // Only m1 and m3 count for "acc" and "inbox": m2 is read, m4 lies in another folder and m5
  // belongs to another account.
  store({message("m1", "acc", "inbox", "t1"), message("m2", "acc", "inbox", "t2", true),
         message("m3", "acc", "inbox", "t3"), message("m4", "acc", "sent", "t4"),
         message("m5", "other", "inbox", "t5")});
  EXPECT_EQ(*count_unread_messages(db_path, "acc", "inbox"), 2u);
  EXPECT_EQ(*count_unread_messages(db_path, "acc", "empty"), 0u);
}

TEST_F(MessageQueriesTest, FolderIdsComeOldestFirst) {
  // Stored as b, c, a, so neither insertion order nor its reverse gives the expected a, b, c. The
  // row x has the same time as a and is kept out by its folder alone.
  store({message("b", "acc", "inbox", "2026-01-02T00:00:00+00:00"),
         message("c", "acc", "inbox", "2026-01-03T00:00:00+00:00"),
         message("a", "acc", "inbox", "2026-01-01T00:00:00+00:00"),
         message("x", "acc", "sent", "2026-01-01T00:00:00+00:00")});
  EXPECT_THAT(*list_message_ids_in_folder(db_path, "acc", "inbox"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(*list_message_ids_in_folder(db_path, "acc", "none"), IsEmpty());
}

TEST_F(MessageQueriesTest, RuleCandidatesFilterOrderAndLimit) {
  // Times rise with the number in the id, so newest first means m4 down to m1. m5 is the newest of
  // all but belongs to another account; without the account condition it would head the unfiltered
  // list and take a place under the limit.
  store({message("m1", "acc", "inbox", "2026-01-01T00:00:00+00:00", true),
         message("m2", "acc", "inbox", "2026-01-02T00:00:00+00:00"),
         message("m3", "acc", "archive", "2026-01-03T00:00:00+00:00"),
         message("m4", "acc", "inbox", "2026-01-04T00:00:00+00:00", true),
         message("m5", "other", "inbox", "2026-01-05T00:00:00+00:00")});
  // One call and the ids it must give, in order. No folder and no earliest time each leave that
  // filter off; the limit is passed on as written, so an out-of-range value reaches the function
  // under test.
  struct Case {
    std::string name;
    std::optional<std::string> folder;
    bool only_unread;
    std::optional<std::string> earliest;
    std::uint32_t limit;
    std::vector<std::string> expected;
  };
  // In the last case the filters narrow in turn: "inbox" leaves m4, m2, m1; unread leaves m2; the
  // earliest time equals that of m2 and still lets it through. In the case with limit 2, m4 and m3
  // remain because the cut comes after the sorting, not before it.
  const std::vector<Case> cases = {
      {"every folder, newest first",
       std::nullopt,
       false,
       std::nullopt,
       50,
       {"m4", "m3", "m2", "m1"}},
      {"one folder", "inbox", false, std::nullopt, 50, {"m4", "m2", "m1"}},
      {"only unread", std::nullopt, true, std::nullopt, 50, {"m3", "m2"}},
      {"earliest time is inclusive",
       std::nullopt,
       false,
       "2026-01-03T00:00:00+00:00",
       50,
       {"m4", "m3"}},
      {"limit", std::nullopt, false, std::nullopt, 2, {"m4", "m3"}},
      {"limit 0 counts as 1", std::nullopt, false, std::nullopt, 0, {"m4"}},
      {"everything together", "inbox", true, "2026-01-02T00:00:00+00:00", 10, {"m2"}},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, since the cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    auto found =
        list_rule_candidate_messages(db_path, "acc", c.folder, c.only_unread, c.earliest, c.limit);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(ids(*found), c.expected);
  }
}

TEST_F(MessageQueriesTest, RuleCandidatesWithoutTheBodyKeepEverythingElse) {
  // A row stored with no body at all goes through both reads, so a body that is null in the
  // database is covered beside one that is merely not asked for.
  CachedMessage bodiless = message("m2", "acc", "inbox", "2026-01-02T00:00:00+00:00");
  bodiless.body.reset();
  store({message("m1", "acc", "inbox", "2026-01-01T00:00:00+00:00"), bodiless});
  auto whole = list_rule_candidate_messages(db_path, "acc", "inbox", false, std::nullopt, 10);
  auto lean = list_rule_candidate_messages(db_path, "acc", "inbox", false, std::nullopt, 10, false);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(lean) << lean.error();
  ASSERT_EQ(ids(*lean), (std::vector<std::string>{"m2", "m1"}));
  // Index 1 is m1, the older row and the one that has a body. Without this check the test could
  // pass with no body stored anywhere, and the lean read would prove nothing.
  ASSERT_TRUE(whole->at(1).body.has_value());
  for (std::size_t i = 0; i < lean->size(); ++i) {
    SCOPED_TRACE(lean->at(i).id);
    EXPECT_EQ(lean->at(i).body, std::nullopt);
    // The expected row is the full read with its body taken out, so the comparison covers the
    // remaining fields without listing them. A field lost or shifted by the shorter read shows up
    // here.
    CachedMessage expected = whole->at(i);
    expected.body.reset();
    EXPECT_EQ(lean->at(i), expected);
  }
}

TEST_F(MessageQueriesTest, RuleCandidatesAreCappedAtOneThousand) {
  // 1005 rows is just above the cap of 1000 and the limit asked for is 5000, so a result of
  // exactly 1000 can come only from the cap, not from running out of rows. The times are padded to
  // four digits, which makes their text order the same as their numeric order.
  std::vector<CachedMessage> many;
  for (int i = 0; i < 1005; ++i)
    many.push_back(message(fmt::format("m{}", i), "acc", "inbox", fmt::format("t{:04}", i)));
  store(std::move(many));
  EXPECT_EQ(
      list_rule_candidate_messages(db_path, "acc", std::nullopt, false, std::nullopt, 5000)->size(),
      1000u);
}

TEST_F(MessageQueriesTest, AttachmentRowsAreOrderedByFileName) {
  // The part numbers run 2, 3, 4 while the names run c, a, b. Ordering by part or by insertion
  // would give c, a, b, so only sorting by name passes.
  ASSERT_TRUE(store_synced_messages(
      db_path, {{sample_message("m1"),
                 {sample_attachment("m1", "2", "c.txt"), sample_attachment("m1", "3", "a.txt"),
                  sample_attachment("m1", "4", "b.txt")}}}));
  auto rows = list_attachment_rows(db_path, "m1");
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> names;
  for (const auto& a : *rows)
    names.push_back(a.fileName);
  EXPECT_THAT(names, ElementsAre("a.txt", "b.txt", "c.txt"));
  EXPECT_THAT(*list_attachment_rows(db_path, "none"), IsEmpty());
}

// Each kind of change goes through the same four steps: refused for a wrong account or id, row
// still intact, accepted for the right pair, accepted again with the same value.
TEST_F(MessageQueriesTest, SingleMessageChanges) {
  using Change = std::function<Result<void>(const std::string& account, const std::string& id)>;
  // The change has its new value built in and takes only the account and the id, so the loop can
  // aim the same change at a missing row and then at the real one.
  struct Case {
    std::string name;
    Change change;
    std::function<void(const CachedMessage&)> check; // on the stored message after success
  };
  const std::string& path = db_path;
  const std::vector<Case> cases = {
      {"mark read", [&](auto& a, auto& id) { return update_message_read_flag(path, a, id, true); },
       [](const CachedMessage& m) { EXPECT_TRUE(m.isRead); }},
      {"mark important",
       [&](auto& a, auto& id) { return update_message_important_flag(path, a, id, true); },
       [](const CachedMessage& m) { EXPECT_TRUE(m.isImportant); }},
      {"set category",
       [&](auto& a, auto& id) { return update_message_category(path, a, id, "Casa"); },
       [](const CachedMessage& m) { EXPECT_EQ(m.category, std::optional<std::string>("Casa")); }},
      {"clear category",
       [&](auto& a, auto& id) { return update_message_category(path, a, id, std::nullopt); },
       [](const CachedMessage& m) { EXPECT_EQ(m.category, std::nullopt); }},
      {"move", [&](auto& a, auto& id) { return update_message_folder(path, a, id, "archive"); },
       [](const CachedMessage& m) { EXPECT_EQ(m.folder, "archive"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is put back to this state at the start of every case, so a flag or folder set by the
    // case before doesn't carry over. The category starts filled: clearing it then has something
    // to remove, and setting it has something to replace.
    CachedMessage original = sample_message("m1");
    original.category = "Velha";
    ASSERT_TRUE(upsert_cached_message(db_path, original));

    // Under another account, or for an unknown id, nothing changes.
    for (const auto& [account, id] : {std::pair{"other", "m1"}, std::pair{"acc", "m9"}}) {
      // The first pair has the right id under the wrong account, the second the right account with
      // an unknown id. Both give the same error, so a caller can't tell the two apart.
      auto missing = c.change(account, id);
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error(), "O e-mail não foi encontrado.");
    }
    // Compares the whole message, so a refused change that touched another column would fail here
    // too.
    EXPECT_EQ(*get_cached_message_by_id(db_path, "m1"), original);

    auto changed = c.change("acc", "m1");
    ASSERT_TRUE(changed) << changed.error();
    c.check(**get_cached_message_by_id(db_path, "m1"));
    // Setting the value it already holds still counts as a change.
    EXPECT_TRUE(c.change("acc", "m1"));
  }
}

TEST_F(MessageQueriesTest, DeletingAMessageTakesItsAttachments) {
  // Both messages have an attachment with the same part number. The one of m2 must survive, which
  // shows that the deletion goes by message and doesn't empty the table.
  ASSERT_TRUE(
      store_synced_messages(db_path, {{sample_message("m1"), {sample_attachment("m1", "2")}},
                                      {sample_message("m2"), {sample_attachment("m2", "2")}}}));
  // An id under the wrong account is refused, and the row must still be there for the next
  // deletion to succeed.
  EXPECT_EQ(delete_cached_message(db_path, "other", "m1").error(), "O e-mail não foi encontrado.");
  ASSERT_TRUE(delete_cached_message(db_path, "acc", "m1"));
  EXPECT_FALSE(get_cached_message_by_id(db_path, "m1")->has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 1);
  // Deleting by path treats a message already gone as an error, so a caller that may repeat a
  // deletion has to expect this text.
  EXPECT_EQ(delete_cached_message(db_path, "acc", "m1").error(), "O e-mail não foi encontrado.");
}

TEST_F(MessageQueriesTest, FolderWideMovesAndDeletions) {
  // m3 sits in a folder with the same id under another account. Folder ids aren't unique across
  // accounts, so a move or deletion by folder id alone would catch it.
  store({message("m1", "acc", "custom-1", "t1"), message("m2", "acc", "custom-1", "t2"),
         message("m3", "other", "custom-1", "t3"), message("m4", "acc", "inbox", "t4")});
  // Gives the later folder deletion an attachment to remove; the count of 0 below would otherwise
  // hold from the start.
  ASSERT_TRUE(store_message_attachments(db_path, "m2", {sample_attachment("m2", "2")}));
  ASSERT_TRUE(move_folder_messages(db_path, "acc", "custom-1", "archive"));
  EXPECT_THAT(*list_message_ids_in_folder(db_path, "acc", "archive"), ElementsAre("m1", "m2"));
  EXPECT_THAT(*list_message_ids_in_folder(db_path, "other", "custom-1"), ElementsAre("m3"));
  EXPECT_TRUE(move_folder_messages(db_path, "acc", "empty", "archive"));

  ASSERT_TRUE(delete_folder_messages(db_path, "acc", "archive"));
  // m3 and m4 remain: one in the other account, one in a folder that was neither moved nor
  // emptied.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_TRUE(delete_folder_messages(db_path, "acc", "empty"));
}

TEST_F(MessageQueriesTest, ReassignOneMessage) {
  // The second owner is written "LoCaL" to show that the reserved account is recognised whatever
  // its letter case, in the stored row as well as in the target.
  store({message("m1", "old", "inbox", "t1"), message("m2", "LoCaL", "inbox", "t2")});
  // A blank account_after means there is no row whose owner could be checked, as with the unknown
  // message.
  struct Case {
    std::string name;
    std::string message_id;
    std::string new_account;
    bool expected;
    std::string account_after;
  };
  // The order matters, since the cases share their rows: m1 goes from "old" to "new", then to "
  // spaced ", and the refused cases after that must find it still there. The spaces are stored as
  // given; trimming serves only to decide whether a target is blank, and a no-break space counts
  // as blank too.
  const std::vector<Case> cases = {
      {"to another account", "m1", "new", true, "new"},
      {"kept untrimmed", "m1", " spaced ", true, " spaced "},
      {"never into local", "m1", "LOCAL", false, " spaced "},
      {"never to a blank id", "m1", " \t\u00a0", false, " spaced "},
      {"never out of local", "m2", "new", false, "LoCaL"},
      {"unknown message", "m9", "new", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto moved = reassign_message_account(db_path, c.message_id, c.new_account);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, c.expected);
    if (!c.account_after.empty()) {
      EXPECT_EQ(account_of(c.message_id), c.account_after);
    }
  }
  // A target that is refused opens no database.
  EXPECT_FALSE(*reassign_message_account(dir.file("missing/cache.sqlite"), "m1", "Local"));
  // The directory was never created, so its absence shows that the refusal came before any attempt
  // to make or open a database there.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(MessageQueriesTest, ReassignByAddress) {
  // Sender and recipient are what these cases vary; all rows share one time because order plays no
  // part here.
  const auto with = [&](const std::string& id, const std::string& account,
                        const std::string& folder, const std::string& from, const std::string& to) {
    CachedMessage m = message(id, account, folder, "t");
    m.fromAddr = from;
    m.toAddr = to;
    return m;
  };
  // The rows pair a match with its near miss. In "in-lookalike" an X stands where the address has
  // an underscore, which a plain LIKE pattern would accept as any character. "in-from-only" and
  // "sent-to-only" have the address on the side that their folder doesn't look at.
  store({
      with("in-match", "import", "inbox", "x@y", "Equipe <John_Doe@Example.com>"),
      with("in-lookalike", "import", "inbox", "x@y", "johnXdoe@example.com"),
      with("in-from-only", "import", "inbox", "john_doe@example.com", "x@y"),
      with("sent-match", "import", "sent", "JOHN_DOE@EXAMPLE.COM", "x@y"),
      with("sent-to-only", "import", "sent", "x@y", "john_doe@example.com"),
      with("already-mine", "acc", "inbox", "x@y", "john_doe@example.com"),
      with("local", "Local", "inbox", "x@y", "john_doe@example.com"),
      with("percent", "import", "inbox", "x@y", "100%off@example.com"),
      with("percent-lookalike", "import", "inbox", "x@y", "100xxoff@example.com"),
      with("backslash", "import", "inbox", "x@y", "a\\b@example.com"),
  });
  // The spaces around the address must be dropped before matching: the stored recipient has the
  // address between angle brackets, so the padded text occurs nowhere in it.
  auto changed = reassign_cached_messages_by_address(db_path, "acc", " John_Doe@example.COM ");
  ASSERT_TRUE(changed) << changed.error();
  // Only "in-match" and "sent-match" change. "already-mine" names the address as well but belongs
  // to "acc" beforehand, so it isn't counted, and "local" keeps its mail.
  EXPECT_EQ(*changed, 2u);
  const std::vector<std::pair<std::string, std::string>> expected_accounts = {
      {"in-match", "acc"},   {"in-lookalike", "import"}, {"in-from-only", "import"},
      {"sent-match", "acc"}, {"sent-to-only", "import"}, {"already-mine", "acc"},
      {"local", "Local"},
  };
  for (const auto& [id, account] : expected_accounts)
    EXPECT_EQ(account_of(id), account) << id;

  // % and \ in an address stand for themselves too.
  EXPECT_EQ(*reassign_cached_messages_by_address(db_path, "acc", "100%off@"), 1u);
  // As a wildcard the percent sign would also accept "100xxoff@", and this row would have moved
  // with the real one.
  EXPECT_EQ(account_of("percent-lookalike"), "import");
  EXPECT_EQ(*reassign_cached_messages_by_address(db_path, "acc", "a\\b@"), 1u);
  EXPECT_EQ(account_of("backslash"), "acc");

  // Refused without opening the database.
  const std::string missing = dir.file("missing/cache.sqlite");
  // A blank address has to be refused early: once trimmed, nothing is left of it, and a substring
  // search for nothing matches every message.
  for (const auto& [account, address] : {std::pair{"", "a@b"}, std::pair{" ", "a@b"},
                                         std::pair{"LOCAL", "a@b"}, std::pair{"acc", " \t"}}) {
    auto refused = reassign_cached_messages_by_address(missing, account, address);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(MessageQueriesTest, ARetiredInboxNumberingKeepsItsRowsUnderIdsOfTheirOwn) {
  // Only ids of the exact form account, "inbox", number are renamed. Number 1 is in the inbox and
  // goes; 2 was moved out and is renamed; 3 is renamed although another account owns it now, since
  // its id still comes from this inbox. The others must stay: one has no plain number, one already
  // has a validity, one starts with a longer account id and one isn't an inbox id.
  store({message("acc:inbox:1", "acc", "inbox", "2026-01-01T00:00:00+00:00"),
         message("acc:inbox:2", "acc", "archive", "2026-01-01T00:00:00+00:00"),
         message("acc:inbox:3", "other", "inbox", "2026-01-01T00:00:00+00:00"),
         message("acc:inbox:gmail:x", "acc", "archive", "2026-01-01T00:00:00+00:00"),
         message("acc:inbox:4@70", "acc", "trash", "2026-01-01T00:00:00+00:00"),
         message("acc-2:inbox:2", "acc-2", "archive", "2026-01-01T00:00:00+00:00"),
         message("sent:acc:1b4e", "acc", "sent", "2026-01-01T00:00:00+00:00")});
  // The cached path lets the test see that the attachment row is carried over with its contents,
  // not rebuilt from the new message id.
  records::CachedAttachment attachment = sample_attachment("acc:inbox:2", "2");
  attachment.cachedPath = "/files/a.pdf";
  ASSERT_TRUE(store_message_attachments(db_path, "acc:inbox:2", {attachment}));
  // Message 1 has an execution and a pending change although its own row is about to go; both must
  // still leave the old id, or they would point at whatever message gets UID 1 next. The rows of
  // "acc-2" show that the other account's records and sync position are left alone.
  sql("INSERT INTO rule_executions (account_id, message_id, rule_id, "
      "rule_revision, action_key, executed_at, result) VALUES "
      "('acc', 'acc:inbox:1', 'r', 1, 'k', 't', 'success'), "
      "('acc', 'acc:inbox:2', 'r', 1, 'k', 't', 'success'), "
      "('acc-2', 'acc-2:inbox:2', 'r', 1, 'k', 't', 'success');"
      "INSERT INTO rule_history (rule_id, account_id, message_id, executed_at, result) "
      "VALUES ('r', 'acc', 'acc:inbox:2', 't', 'success');"
      "INSERT INTO pending_changes (account_id, message_id, kind, folder, recorded_at) VALUES "
      "('acc', 'acc:inbox:1', 'flag', 'inbox', 't'), ('acc', 'acc:inbox:2', 'move', 'archive', "
      "'t');"
      "INSERT INTO folders (id, account_id, name, kind, last_uid, uid_validity) "
      "VALUES ('inbox', 'acc', 'inbox', 'inbox', '3', '77'), "
      "('inbox', 'acc-2', 'inbox', 'inbox', '2', '5');");

  ASSERT_TRUE(retire_inbox_numbering(db_path, "acc", 77));

  // The account's inbox rows go; every other id of the old numbering takes the validity.
  EXPECT_FALSE(get_cached_message_by_id(db_path, "acc:inbox:1")->has_value());
  EXPECT_FALSE(get_cached_message_by_id(db_path, "acc:inbox:2")->has_value());
  auto moved = get_cached_message_by_id(db_path, "acc:inbox:2@77");
  ASSERT_TRUE(moved && moved->has_value());
  // Built under the old id and then given the new one, so the comparison asks that nothing but the
  // id has changed.
  CachedMessage expected = message("acc:inbox:2", "acc", "archive", "2026-01-01T00:00:00+00:00");
  expected.id = "acc:inbox:2@77";
  EXPECT_EQ(**moved, expected);
  // Renaming doesn't hand the message back: it stays with the account that owns it now.
  EXPECT_EQ(account_of("acc:inbox:3@77"), "other");
  for (const char* untouched :
       {"acc:inbox:gmail:x", "acc:inbox:4@70", "acc-2:inbox:2", "sent:acc:1b4e"})
    EXPECT_TRUE(get_cached_message_by_id(db_path, untouched)->has_value()) << untouched;

  auto attachments = list_attachment_rows(db_path, "acc:inbox:2@77");
  ASSERT_TRUE(attachments);
  ASSERT_EQ(attachments->size(), 1u);
  // The attachment id begins with the message id, so that part must be rewritten as well; the part
  // suffix stays.
  EXPECT_EQ((*attachments)[0].id, "acc:inbox:2@77::imap-part:2");
  EXPECT_EQ((*attachments)[0].cachedPath, std::optional<std::string>("/files/a.pdf"));

  // The three are the record of the deleted inbox row, the record of the renamed one and the
  // untouched record of "acc-2".
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE message_id IN "
                   "('acc:inbox:1@77', 'acc:inbox:2@77', 'acc-2:inbox:2')"),
            3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_history WHERE message_id = 'acc:inbox:2@77'"), 1);
  // A change still on its way never names the message the new numbering gives the old id.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_changes WHERE message_id IN "
                   "('acc:inbox:1@77', 'acc:inbox:2@77')"),
            2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders WHERE account_id = 'acc'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders WHERE account_id = 'acc-2'"), 1);
}

// UIDVALIDITY 100, 200, 100 again, then 300, with UID 1 moved out of the inbox (and acted on by
// a rule) under each: every retirement succeeds and each old message keeps an id of its own.
TEST_F(MessageQueriesTest, AValiditySeenBeforeRetiresUnderIdsNoneHadYet) {
  // At the third retirement "@100" is taken by the first, so the suffix starts at ".2"; at the
  // fifth both are taken and it becomes ".3". The validities 200 and 300 are new when they come up
  // and need no suffix.
  const std::vector<std::pair<std::uint32_t, std::string>> retirements = {
      {100, "acc:inbox:1@100"},
      {200, "acc:inbox:1@200"},
      {100, "acc:inbox:1@100.2"},
      {300, "acc:inbox:1@300"},
      {100, "acc:inbox:1@100.3"}};
  for (std::size_t i = 0; i < retirements.size(); ++i) {
    const auto& [validity, expected_id] = retirements[i];
    SCOPED_TRACE(expected_id);
    CachedMessage moved = message("acc:inbox:1", "acc", "archive", "2026-01-01T00:00:00+00:00");
    // A subject of its own for each round shows which message ended up under which id, so one
    // overwriting another would be noticed.
    moved.subject = "Movida " + std::to_string(i);
    // The id of message 1 is free again because the round before renamed it. Message 2 stays in
    // the inbox and loses its row each time, so its retired ids live on in the rule records alone.
    store({moved, message("acc:inbox:2", "acc", "inbox", "2026-01-01T00:00:00+00:00")});
    ASSERT_TRUE(
        store_message_attachments(db_path, "acc:inbox:1", {sample_attachment("acc:inbox:1", "2")}));
    sql("INSERT INTO rule_executions (account_id, message_id, rule_id, rule_revision, action_key, "
        "executed_at, result) VALUES ('acc', 'acc:inbox:1', 'r', 1, 'k', 't', 'success'), "
        "('acc', 'acc:inbox:2', 'r', 1, 'k', 't', 'success')");

    auto retired = retire_inbox_numbering(db_path, "acc", validity);
    ASSERT_TRUE(retired) << retired.error();
    auto kept = get_cached_message_by_id(db_path, expected_id);
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ((*kept)->subject, "Movida " + std::to_string(i));
    auto attachments = list_attachment_rows(db_path, expected_id);
    ASSERT_TRUE(attachments && attachments->size() == 1u);
    EXPECT_EQ((*attachments)[0].id, expected_id + "::imap-part:2");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 5);
  // Two executions in each of five rounds, with no id used twice. This includes those of message
  // 2, for which no message row holds the retired id, so looking for a free id among messages
  // alone would not be enough.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT message_id) FROM rule_executions"), 10);
  // The underscore stands for exactly one character, so this finds ids that still have the bare
  // one-digit form and skips those with a validity added.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE message_id LIKE 'acc:inbox:_'"), 0);
}

TEST_F(MessageQueriesTest, ARenamedMessageTakesItsAttachmentsAndRuleRecordsAlong) {
  // Message 2 will be renamed to an id nobody has, message 3 to that of message 9, which is stored
  // already. These are the two courses a rename can take.
  store({message("acc:inbox:2", "acc", "archive", "2026-01-01T00:00:00+00:00"),
         message("acc:inbox:3", "acc", "archive", "2026-01-01T00:00:00+00:00"),
         message("acc:inbox:9", "acc", "inbox", "2026-01-01T00:00:00+00:00")});
  records::CachedAttachment attachment = sample_attachment("acc:inbox:2", "2");
  attachment.cachedPath = "/files/a.pdf";
  ASSERT_TRUE(store_message_attachments(db_path, "acc:inbox:2", {attachment}));
  ASSERT_TRUE(
      store_message_attachments(db_path, "acc:inbox:3", {sample_attachment("acc:inbox:3", "2")}));
  ASSERT_TRUE(
      store_message_attachments(db_path, "acc:inbox:9", {sample_attachment("acc:inbox:9", "2")}));
  // Messages 3 and 9 have executions that agree in account, rule, revision and action, so moving
  // one onto the other's id meets a record that is there already. Only 2 and 3 have history.
  sql("INSERT INTO rule_executions (account_id, message_id, rule_id, "
      "rule_revision, action_key, executed_at, result) VALUES "
      "('acc', 'acc:inbox:2', 'r', 1, 'k', 't', 'success'), "
      "('acc', 'acc:inbox:3', 'r', 1, 'k', 't', 'success'), "
      "('acc', 'acc:inbox:9', 'r', 1, 'k', 't', 'success');"
      "INSERT INTO rule_history (rule_id, account_id, message_id, executed_at, result) "
      "VALUES ('r', 'acc', 'acc:inbox:2', 't', 'success'), ('r', 'acc', 'acc:inbox:3', 't', "
      "'success');");

  ASSERT_TRUE(rename_cached_message(db_path, "acc", "acc:inbox:2", "acc:inbox:7", "inbox"));
  EXPECT_FALSE(get_cached_message_by_id(db_path, "acc:inbox:2")->has_value());
  auto renamed = get_cached_message_by_id(db_path, "acc:inbox:7");
  ASSERT_TRUE(renamed && renamed->has_value());
  // Takes the new folder as well as the new id: a rename changes both at once.
  CachedMessage expected = message("acc:inbox:2", "acc", "inbox", "2026-01-01T00:00:00+00:00");
  expected.id = "acc:inbox:7";
  EXPECT_EQ(**renamed, expected);
  auto attachments = list_attachment_rows(db_path, "acc:inbox:7");
  ASSERT_TRUE(attachments);
  ASSERT_EQ(attachments->size(), 1u);
  EXPECT_EQ((*attachments)[0].id, "acc:inbox:7::imap-part:2");
  EXPECT_EQ((*attachments)[0].cachedPath, std::optional<std::string>("/files/a.pdf"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE message_id = 'acc:inbox:7'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_history WHERE message_id = 'acc:inbox:7'"), 1);

  // A row stored under the new id already stands with its attachments; the rule records join it.
  ASSERT_TRUE(rename_cached_message(db_path, "acc", "acc:inbox:3", "acc:inbox:9", "inbox"));
  EXPECT_FALSE(get_cached_message_by_id(db_path, "acc:inbox:3")->has_value());
  // What remains is the attachment that followed message 2 to its new id and the one message 9 had
  // from the start. That of message 3 went with its row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 2);
  // Both messages had the same execution, and one is left: the records merge and the rename
  // doesn't fail over the duplicate.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE message_id = 'acc:inbox:9'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_executions WHERE message_id = 'acc:inbox:3'"), 0);
  // Message 9 had no history before, so this entry is the one brought over from message 3.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_history WHERE message_id = 'acc:inbox:9'"), 1);

  // The message exists under "acc", and asking through another account counts as not found, as
  // with the other changes of one message.
  EXPECT_EQ(rename_cached_message(db_path, "other", "acc:inbox:7", "acc:inbox:8", "inbox").error(),
            "O e-mail não foi encontrado.");
}

} // namespace
} // namespace kalvo::db
