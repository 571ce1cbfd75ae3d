// What the message commands share, over a real cache database in a temporary folder; the
// commands themselves are tested through the command layer.

#include "modules/sync/message_commands.h"

#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvo::sync {
namespace {

// Both texts are compared whole, so any change of wording in the commands must be repeated here.
const std::string kLocal = "Uma mensagem local não pode executar operações remotas.";
const std::string kNotFound = "A conta não foi encontrada para o e-mail armazenado.";

// A row whose raw headers hold no Message-ID; the tests vary only the id, owner, folder, addresses
// and read flag. The row counts as unread unless the caller says otherwise.
records::CachedMessage cached(std::string id, std::string account, std::string folder,
                              std::string from, std::string to, bool read = false) {
  records::CachedMessage message;
  message.id = std::move(id);
  message.accountId = std::move(account);
  message.folder = std::move(folder);
  message.fromAddr = std::move(from);
  message.toAddr = std::move(to);
  message.subject = "Assunto";
  message.rawHeaders = "Subject: Assunto\r\n";
  message.receivedAt = "2026-01-10T08:00:00+00:00";
  message.isRead = read;
  return message;
}

records::MailAccount account(std::string id, std::string email) {
  records::MailAccount account;
  account.id = std::move(id);
  account.email = std::move(email);
  return account;
}

// A fresh cache database in its own temporary folder. dir must stay declared before path, because
// path is initialised from it and members are built in declaration order.
struct Cache {
  test_support::TempDir dir;
  std::string path = dir.file("cache.sqlite");

  Cache() { EXPECT_TRUE(db::open_cache_database(path).ok()); }
  // ASSERT_TRUE returns from add() only, so a failed write marks the test as failed but lets its
  // body go on.
  void add(const records::CachedMessage& message) {
    ASSERT_TRUE(db::upsert_cached_message(path, message).ok());
  }
  std::string owner(const std::string& id) {
    auto row = db::get_cached_message_by_id(path, id);
    return row && *row ? (*row)->accountId : "<none>";
  }
};

TEST(ResolveMessageAccount, FindsTheOwnerAndHandsStaleRowsOverByAddress) {
  struct Case {
    std::string name;
    std::string account_id;
    std::optional<records::CachedMessage> row; // the one row of the cache, id "m"
    std::string expected;                      // the account id, or the error text
    std::string owner_after;
  };
  // For example, "the sender does not count outside sent" asks as acc-1 for a row in archive from
  // ana to bia. Only the recipient is looked at there, so the row goes to acc-2 although acc-1
  // made the request and is the sender.
  const std::vector<Case> cases = {
      {"the request's own row", "acc-1", cached("m", "acc-1", "inbox", "x@y", "nobody@example.com"),
       "acc-1", "acc-1"},
      {"a stale row naming the request's account as recipient", "acc-1",
       cached("m", "old", "inbox", "x@y", "Ana <ANA@Example.com>"), "acc-1", "acc-1"},
      {"a stale row in sent naming it as sender", "acc-1",
       cached("m", "old", "sent", " ana@example.com", "bia@example.com"), "acc-1", "acc-1"},
      {"the sender does not count outside sent", "acc-1",
       cached("m", "old", "archive", "ana@example.com", "bia@example.com"), "acc-2", "acc-2"},
      {"a row of another account that names it", "acc-1",
       cached("m", "acc-2", "inbox", "x@y", "bia@example.com"), "acc-2", "acc-2"},
      {"a request account the configuration lacks", "gone",
       cached("m", "old", "inbox", "x@y", "ana@example.com"), "acc-1", "acc-1"},
      {"no account names the row", "acc-1", cached("m", "old", "inbox", "x@y", "zé@example.com"),
       kNotFound, "old"},
      {"no row at all", "acc-1", std::nullopt, kNotFound, "<none>"},
      {"a row of the account local", "acc-1",
       cached("m", "LOCAL", "inbox", "x@y", "ana@example.com"), kLocal, "LOCAL"},
  };
  records::AppConfig config;
  // The stray spaces and the capitals are deliberate: the rows spell these addresses differently,
  // so they match only if configured addresses are trimmed and compared without letter case.
  config.accounts = {account("acc-1", " ana@example.com "), account("acc-2", "BIA@example.com")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own cache, since resolving can rewrite the owner of row "m" and the next
    // case would start from that.
    Cache cache;
    if (c.row)
      cache.add(*c.row);
    auto resolved = resolve_message_account(cache.path, config, c.account_id, "m");
    // One expected string serves both outcomes: the account id on success, the error text on
    // failure.
    EXPECT_EQ(resolved ? *resolved : resolved.error(), c.expected);
    // The handover must be stored, not just returned: a stale row owned by "old" reads back as
    // "acc-1", while a refused one keeps its owner.
    EXPECT_EQ(cache.owner("m"), c.owner_after);
  }
}

TEST(ResolveMessageAccount, RefusesLocalAndBlankAccountsWithoutOpeningTheCache) {
  records::AppConfig config;
  config.accounts = {account("acc-1", "ana@example.com")};
  // A cache that cannot be opened: reaching it would fail with another text.
  const std::string nowhere = "/nonexistent/folder/cache.sqlite";
  // The name is refused in any letter case, and an empty or blank id gets the same text as
  // "local".
  for (const std::string id : {"local", "LOCAL", "Local", "", "  \t "}) {
    SCOPED_TRACE("[" + id + "]");
    auto resolved = resolve_message_account(nowhere, config, id, "m");
    // Stops here on an unexpected success, before the error of a result that holds none is read.
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error(), kLocal);
  }
  // The id is not trimmed before it is compared with "local", so the leading space lets it past
  // the early refusal and it fails later with another text.
  EXPECT_NE(resolve_message_account(nowhere, config, " local", "m").error(), kLocal);
}

TEST(FindAccountByAddress, LooksInTheSenderOfSentAndTheRecipientsElsewhere) {
  struct Case {
    std::string name, folder, from, to, address;
    bool found;
  };
  const std::vector<Case> cases = {
      {"recipient, letter case aside", "inbox", "x@y", "Ana <ANA@EXAMPLE.COM>", " ana@example.com ",
       true},
      {"sender in sent", "sent", "ana@example.com", "x@y", "ana@example.com", true},
      {"recipient does not count in sent", "sent", "x@y", "ana@example.com", "ana@example.com",
       false},
      {"sender does not count elsewhere", "inbox", "ana@example.com", "x@y", "ana@example.com",
       false},
      {"folder compared exactly", "Sent", "ana@example.com", "x@y", "ana@example.com", false},
      {"a blank address never matches", "inbox", "x@y", "ana@example.com", "  ", false},
      {"non-ASCII letters keep their case", "inbox", "x@y", "JOSÉ@example.com", "josé@example.com",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The owner "a" plays no part: the match rests on the row's folder and addresses and on the
    // address given.
    EXPECT_EQ(find_account_by_address(cached("m", "a", c.folder, c.from, c.to), c.address),
              c.found);
  }
}

TEST(RefreshFolderUnreadCounts, CountsTheAccountsUnreadMailPerFolder) {
  Cache cache;
  cache.add(cached("1", "acc-1", "inbox", "", ""));
  cache.add(cached("2", "acc-1", "inbox", "", ""));
  cache.add(cached("3", "acc-1", "inbox", "", "", /*read=*/true));
  cache.add(cached("4", "acc-1", "archive", "", "", /*read=*/true));
  cache.add(cached("5", "acc-2", "archive", "", ""));
  records::MailAccount mine = account("acc-1", "ana@example.com");
  // The counts start at 9 so that the zeros expected below prove a write. Inbox has three rows of
  // acc-1, one of them read, giving 2; the only unread row in archive belongs to acc-2, giving 0;
  // custom:x has no rows at all.
  mine.folders = {{"inbox", "Entrada", "inbox", 9},
                  {"archive", "Arquivo", "archive", 9},
                  {"custom:x", "Vazia", "custom", 9}};
  refresh_folder_unread_counts(cache.path, mine);
  EXPECT_EQ(mine.folders[0].unreadCount, 2u);
  EXPECT_EQ(mine.folders[1].unreadCount, 0u);
  EXPECT_EQ(mine.folders[2].unreadCount, 0u);

  // A count that cannot be read is 0.
  mine.folders[0].unreadCount = 9;
  // The first refresh left 2 here, so setting 9 again shows that a failed read overwrites the old
  // count instead of keeping it.
  refresh_folder_unread_counts("/nonexistent/folder/cache.sqlite", mine);
  EXPECT_EQ(mine.folders[0].unreadCount, 0u);
}

TEST(ChooseFolderDeletionDestination, PrefersTheRequestThenArchiveThenInboxThenAnyOther) {
  // Builds folders in the order of the ids, which matters when the choice falls through to any
  // other folder. An id starting with "custom" gets the kind "custom"; for the rest, id, name and
  // kind are the same.
  const auto folders = [](std::vector<std::string> ids) {
    std::vector<records::MailFolder> list;
    for (auto& id : ids)
      list.push_back({id, id, id.starts_with("custom") ? "custom" : id, 0});
    return list;
  };
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::optional<std::string> requested;
    std::string deleted;
    std::optional<std::string> expected;
  };
  // Inbox stands before archive, so a result of "archive" shows that preference beats list order.
  const std::vector<std::string> all = {"inbox", "custom:x", "archive", "trash"};
  // With neither archive nor inbox, the first folder left wins: from custom:x, trash and sent,
  // deleting custom:x gives trash. A request that is blank, unknown or equal to the deleted folder
  // falls back as if none had been made.
  const std::vector<Case> cases = {
      {"the requested folder", all, "trash", "custom:x", "trash"},
      {"the requested folder, trimmed", all, " trash\t", "custom:x", "trash"},
      {"the deleted folder requested", all, "custom:x", "custom:x", "archive"},
      {"a blank request", all, "  ", "custom:x", "archive"},
      {"a request naming no folder", all, "nowhere", "custom:x", "archive"},
      {"no request, no archive", {"custom:x", "trash", "inbox"}, std::nullopt, "custom:x", "inbox"},
      {"archive is the deleted folder", {"archive", "inbox"}, std::nullopt, "archive", "inbox"},
      {"neither archive nor inbox",
       {"custom:x", "trash", "sent"},
       std::nullopt,
       "custom:x",
       "trash"},
      {"nothing else", {"custom:x"}, "custom:x", "custom:x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_folder_deletion_destination(folders(c.ids), c.requested, c.deleted),
              c.expected);
  }
}

TEST(RetargetRulesToFolder, PointsTheMovesOfEveryAccountAtTheDestination) {
  // The old name and the remote id "remote" are the same in every action, so the comparisons below
  // reveal which of the fields a retarget touches.
  const auto action = [](std::string type, std::optional<std::string> target) {
    records::RuleAction a;
    a.actionType = std::move(type);
    a.targetFolderId = target;
    a.targetFolderName = "Nome antigo";
    a.targetRemoteId = "remote";
    return a;
  };
  std::vector<records::MailRule> rules(2);
  rules[0].accountId = "acc-1";
  rules[0].actions = {action("moveToFolder", "custom:x"), action("copyToFolder", "custom:x"),
                      action("moveToFolder", "custom:y"), action("moveToFolder", std::nullopt)};
  rules[1].accountId = "acc-2";
  // The first action differs only in its capital M and must stay as it is: the action type is
  // compared exactly.
  rules[1].actions = {action("MoveToFolder", "custom:x"), action("moveToFolder", "custom:x")};
  // Saved through the rule editor, the remote id names the folder too.
  auto remote_too = action("moveToFolder", "custom:x");
  // The spaces check that the remote id is trimmed before it is compared with the deleted folder.
  remote_too.targetRemoteId = " custom:x ";
  rules[1].actions.push_back(remote_too);
  retarget_rules_to_folder(rules, "custom:x", "archive");

  // A retargeted move gets the destination as both folder id and name, but keeps "remote", since
  // that remote id did not name the deleted folder.
  auto moved = action("moveToFolder", "archive");
  moved.targetFolderName = "archive";
  // The copy, the move to custom:y and the move without a target must come through unchanged, old
  // name included.
  EXPECT_EQ(rules[0].actions,
            (std::vector<records::RuleAction>{moved, action("copyToFolder", "custom:x"),
                                              action("moveToFolder", "custom:y"),
                                              action("moveToFolder", std::nullopt)}));
  // Here the remote id named the deleted folder, so it follows to the destination as well.
  auto moved_remote = moved;
  moved_remote.targetRemoteId = "archive";
  EXPECT_EQ(rules[1].actions, (std::vector<records::RuleAction>{action("MoveToFolder", "custom:x"),
                                                                moved, moved_remote}));
}

} // namespace
} // namespace kalvo::sync
