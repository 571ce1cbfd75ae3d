// The rule history, rule folder and rule saving rows through the command layer: arguments read,
// the module called with the composition root's services, the reply written.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/db/cache_database.h"
#include "modules/db/connection.h"
#include "modules/settings/data_folder.h"
#include "records/config_records.h"
#include "records/record_text_path.h"
#include "records/record_writers.h"
#include "records/rule_results.h"
#include "tests/support/files.h"

namespace kalvo::lib {
namespace {

using ::testing::HasSubstr;

// Gives each test a data folder with an opened cache database and a configuration holding one IMAP
// account. The constructor body runs after both members exist, so the command layer is built
// before these files are written.
class RuleCommands : public ::testing::Test {
public:
  RuleCommands() {
    // Comes first because the database and the configuration file are both placed in this folder.
    std::filesystem::create_directories(settings::resolve_app_data_dir(fakes.environment));
    // seed_history inserts into rule_history without creating it, so it depends on the database
    // having been opened here.
    auto opened = db::open_cache_database(cache());
    EXPECT_TRUE(opened.ok()) << opened.error();
    records::MailAccount account;
    account.id = "acc-1";
    account.email = "ana@example.com";
    account.provider = "imap";
    // Folders can still be listed for a disabled account, while the quick rule at the end is
    // refused as not connected.
    account.enabled = false;
    account.auth.method = "password";
    records::AppConfig config;
    config.accounts = {account};
    test_support::write_file(settings::resolve_config_path(fakes.environment),
                             records::to_pretty_json(config));
  }

  std::string cache() const {
    return settings::resolve_cache_database_path(fakes.environment).string();
  }

  // 510 rows at one time, so only the ids order them: the rules r0..r2 alternate over the
  // accounts acc-0 and acc-1; every seventh row is an error.
  void seed_history() {
    auto connection = db::Connection::open(cache());
    ASSERT_TRUE(connection) << connection.error();
    // One transaction for all the rows, so SQLite commits once instead of 510 times.
    ASSERT_TRUE(connection->execute_script("BEGIN"));
    // The table starts empty, so row i gets id i and the expected ids can be worked out: 507 is
    // odd and divisible by 3, hence acc-1 and r0; 504 is 7 times 72, hence an error.
    for (int i = 1; i <= 510; ++i) {
      const bool error = i % 7 == 0;
      auto inserted = connection->execute(
          "INSERT INTO rule_history (rule_id, account_id, message_id, executed_at, result, "
          "actions_json, error) VALUES (?, ?, ?, '2026-01-01T10:00:00+00:00', ?, ?, ?)",
          "r" + std::to_string(i % 3), "acc-" + std::to_string(i % 2), "m" + std::to_string(i),
          std::string(error ? "error" : "success"), std::string(R"(["markRead"])"),
          error ? std::optional<std::string>("Falhou " + std::to_string(i))
                : std::optional<std::string>());
      ASSERT_TRUE(inserted) << inserted.error();
    }
    ASSERT_TRUE(connection->execute_script("COMMIT"));
  }

  // A body that can't be read comes back as an empty list, so a case that expects rows fails on
  // its count.
  std::vector<records::RuleHistoryEntry> history(const std::string& args) {
    const CommandReply reply = serve("list_rule_history", args);
    EXPECT_TRUE(reply.ok) << reply.body;
    auto rows = records::read_whole_text<std::vector<records::RuleHistoryEntry>>(reply.body);
    return rows ? *rows : std::vector<records::RuleHistoryEntry>{};
  }

  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(commands, name, args);
  }

  // Must stay above commands, which is built from these services and has to be destroyed before
  // them.
  testing::FakeServices fakes;
  CommandLayer commands{fakes.services};
};

TEST_F(RuleCommands, HistoryIsNewestFirstWithItsLimitAndTrimmedFilters) {
  seed_history();
  struct Case {
    std::string name;
    std::string args;
    std::size_t count;
    std::int64_t first_id;
  };
  // 510 rows exceed the cap of 500, so the cap shows. The odd ids from 1 to 509 make 255 rows for
  // acc-1; those also divisible by 3 run 3, 9, up to 507, which makes 85. An account id of only
  // spaces counts as no filter.
  const std::vector<Case> cases = {
      {"no arguments", "{}", 100, 510},
      {"limit 0", R"({"limit":0})", 1, 510},
      {"limit 10000", R"({"limit":10000})", 500, 510},
      {"null filters", R"({"accountId":null,"ruleId":null,"limit":3})", 3, 510},
      {"an account id of spaces", R"({"accountId":"   ","limit":3})", 3, 510},
      {"an account id with spaces around it", R"({"accountId":" acc-1 ","limit":500})", 255, 509},
      {"both filters", R"({"accountId":"acc-1","ruleId":"\tr0 ","limit":500})", 85, 507},
      {"a rule with no rows", R"({"ruleId":"r9"})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = history(c.args);
    ASSERT_EQ(rows.size(), c.count);
    // The case without rows stops here, since front() needs at least one.
    if (rows.empty())
      continue;
    EXPECT_EQ(rows.front().id, c.first_id);
    // Strictly falling ids also rule out a row listed twice.
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_GT(rows[i - 1].id, rows[i].id);
  }

  // Seven rows from 510 reach down to 504, the only error among them, so one listing shows both a
  // row without an error and one with it.
  const auto rows = history(R"({"limit":7})");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].id, 510);
  EXPECT_EQ(rows[0].error, std::nullopt);
  EXPECT_EQ(rows[6].id, 504);
  EXPECT_EQ(rows[6].result, "error");
  EXPECT_EQ(rows[6].error, "Falhou 504");
  EXPECT_EQ(rows[6].actions, std::vector<std::string>{"markRead"});
  // A missing error is written as an explicit null, not left out of the object.
  EXPECT_THAT(serve("list_rule_history", R"({"limit":1})").body, HasSubstr(R"("error":null)"));
  // A number sent as text is refused, not converted.
  EXPECT_THAT(serve("list_rule_history", R"({"limit":"5"})").body,
              HasSubstr("invalid args `limit` for command `list_rule_history`"));
}

TEST_F(RuleCommands, FolderAndSaveRowsReachTheBackendWithTheirArguments) {
  fakes.mail_backend.set_imap_folders(
      "acc-1", {{"acc-1", "INBOX", "INBOX", "INBOX", "INBOX", "imap", "imap"}});
  const CommandReply folders = serve("list_rule_folders", R"({"accountId":"acc-1"})");
  ASSERT_TRUE(folders.ok) << folders.body;
  EXPECT_EQ(folders.body, R"([{"accountId":"acc-1","folderId":"INBOX","remoteId":"INBOX",)"
                          R"("name":"INBOX","path":"INBOX","provider":"imap","kind":"imap"}])");

  // The two rules differ in name and action id but share the id "r", which is what gets them
  // refused.
  const CommandReply duplicate = serve(
      "save_mail_rules",
      R"({"rules":[{"id":"r","accountId":"acc-1","name":"A","conditions":[{"field":"from",)"
      R"("operator":"contains","value":"a@b"}],"actions":[{"id":"x","actionType":"markRead"}]},)"
      R"({"id":"r","accountId":"acc-1","name":"B","conditions":[{"field":"from",)"
      R"("operator":"contains","value":"a@b"}],"actions":[{"id":"y","actionType":"markRead"}]}]})");
  EXPECT_FALSE(duplicate.ok);
  EXPECT_EQ(duplicate.body, "Existem regras duplicadas com o mesmo identificador.");

  const CommandReply quick =
      serve("create_quick_rule",
            R"({"request":{"accountId":"acc-1","sender":"a@b","ruleName":"",)"
            R"("destination":{"accountId":"acc-1","provider":"imap","remoteId":"INBOX",)"
            R"("displayName":"","type":"","fullPath":""},"idempotencyKey":"k"}})");
  EXPECT_FALSE(quick.ok);
  // The arguments were read without trouble, so the message is the module's own, without the
  // "invalid args" prefix.
  EXPECT_EQ(quick.body, "A conta selecionada não está conectada.");
}

} // namespace
} // namespace kalvo::lib
