// The reconciliation, export, import preview and import rows through the command layer: the
// arguments read, the composition root's clock and backend handed in, the replies written.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/db/cache_database.h"
#include "modules/settings/data_folder.h"
#include "records/config_records.h"
#include "records/record_text_path.h"
#include "records/record_writers.h"
#include "records/rule_transfer_records.h"
#include "tests/support/files.h"

namespace kalvo::lib {
namespace {

using ::testing::HasSubstr;

// Runs the commands against a real data folder laid out under the fake environment, holding an
// empty cache database and a configuration with one enabled IMAP account, acc-1, and no rules.
class RuleImportCommands : public ::testing::Test {
public:
  RuleImportCommands() {
    // The folder has to exist before the database and the configuration file are created in it.
    std::filesystem::create_directories(settings::resolve_app_data_dir(fakes.environment));
    auto opened =
        db::open_cache_database(settings::resolve_cache_database_path(fakes.environment).string());
    EXPECT_TRUE(opened.ok()) << opened.error();
    records::MailAccount account;
    account.id = "acc-1";
    account.email = "ana@example.com";
    account.provider = "imap";
    account.enabled = true;
    account.auth.method = "password";
    records::AppConfig config;
    config.accounts = {account};
    test_support::write_file(settings::resolve_config_path(fakes.environment),
                             records::to_pretty_json(config));
  }

  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(commands, name, args);
  }

  // Declared before the command layer, which is built from its services and so must be destroyed
  // first.
  testing::FakeServices fakes;
  CommandLayer commands{fakes.services};
};

TEST_F(RuleImportCommands, RowsServeTheirModules) {
  const CommandReply exported = serve("export_mail_rules", R"({"request":{}})");
  ASSERT_TRUE(exported.ok) << exported.body;
  auto document = records::read_whole_text<records::RulesExportDocument>(exported.body);
  ASSERT_TRUE(document) << document.error();
  // The fake clock stands at the epoch, so the export's timestamp can be compared exactly.
  EXPECT_EQ(document->exportedAt, "1970-01-01T00:00:00+00:00");
  ASSERT_EQ(document->accounts.size(), 1u);

  // The exported reply is itself a JSON object, so it is spliced in without quotes; the preview
  // thus reads exactly what the export wrote.
  const CommandReply preview =
      serve("preview_mail_rules_import", R"({"document":)" + exported.body + "}");
  ASSERT_TRUE(preview.ok) << preview.body;
  EXPECT_THAT(preview.body, HasSubstr(R"("valid":true)"));

  // Reconciliation lists the account's folders through the backend, so the fake one needs a folder
  // to answer with.
  fakes.mail_backend.set_imap_folders(
      "acc-1", {{"acc-1", "INBOX", "INBOX", "INBOX", "INBOX", "imap", "imap"}});
  const CommandReply reconciled = serve("reconcile_rule_destinations", R"({"accountId":"acc-1"})");
  ASSERT_TRUE(reconciled.ok) << reconciled.body;
  EXPECT_THAT(reconciled.body, HasSubstr(R"("remoteId":"INBOX")"));

  // The spaces around "skip" are deliberate: the strategy is still accepted with them.
  const CommandReply imported =
      serve("import_mail_rules",
            R"({"request":{"document":)" + exported.body + R"(,"conflictStrategy":" skip "}})");
  ASSERT_TRUE(imported.ok) << imported.body;
  EXPECT_THAT(imported.body, HasSubstr(R"("accounts":[)"));

  // "Replace" is refused for its capital letter, with the message that asks for one of the three
  // choices.
  const CommandReply refused =
      serve("import_mail_rules",
            R"({"request":{"document":)" + exported.body + R"(,"conflictStrategy":"Replace"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.body, HasSubstr("Escolha ignorar, duplicar ou substituir os conflitos."));
  // A document with nothing but its format is refused outright, not answered with a preview.
  EXPECT_FALSE(serve("preview_mail_rules_import", R"({"document":{"format":"kalvo-rules"}})").ok);
}

} // namespace
} // namespace kalvo::lib
