// The content, attachment and account rows through the command layer: their arguments read, the
// module called with the composition root's services, the reply written. Google OAuth accounts
// are served in gmail_content_commands_test.cpp.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "records/config_records.h"
#include "records/record_writers.h"
#include "tests/support/files.h"

namespace kalvo::lib {
namespace {

// Gives each test its own data folder with an empty cache database and a configuration holding one
// Google account, "g-1". That account has no stored token, so the tests here keep to commands that
// do not need one.
class ContentCommands : public ::testing::Test {
public:
  ContentCommands() {
    // The folder is created first because the database and the configuration are then written as
    // files, and neither step is asked to create it.
    std::filesystem::create_directories(settings::resolve_app_data_dir(fakes.environment));
    auto opened = db::open_cache_database(cache());
    EXPECT_TRUE(opened.ok()) << opened.error();
    records::MailAccount google;
    google.id = "g-1";
    google.email = "bia@gmail.com";
    google.provider = "google";
    google.auth.method = "oauth";
    records::AppConfig config;
    config.accounts = {google};
    test_support::write_file(settings::resolve_config_path(fakes.environment),
                             records::to_pretty_json(config));
  }

  std::string cache() const {
    return settings::resolve_cache_database_path(fakes.environment).string();
  }

  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(commands, name, args);
  }

  testing::FakeServices fakes;
  // Must stay declared after fakes: members are built in declaration order and destroyed in
  // reverse, so the services exist for as long as the command layer does.
  CommandLayer commands{fakes.services};
};

TEST_F(ContentCommands, ListTheCachedRowsWithoutAServer) {
  records::CachedMessage message;
  message.id = "g-1:inbox:gmail:abc";
  message.accountId = "g-1";
  message.folder = "inbox";
  ASSERT_TRUE(db::upsert_cached_message(cache(), message));
  // The rows are stored with b.pdf before a.txt, so a reply in insertion order would fail the
  // order check below.
  ASSERT_TRUE(db::store_message_attachments(
      cache(), message.id,
      {{message.id + "::b", message.id, "b.pdf", "application/pdf", 3, std::nullopt},
       {message.id + "::a", message.id, "a.txt", "text/plain", 1, std::nullopt}}));

  const CommandReply reply =
      serve("list_message_attachments", R"({"messageId":"g-1:inbox:gmail:abc"})");
  ASSERT_TRUE(reply.ok) << reply.body;
  // Ordered by file name.
  const auto first = reply.body.find(R"("fileName":"a.txt")");
  ASSERT_NE(first, std::string::npos) << reply.body;
  EXPECT_LT(first, reply.body.find(R"("fileName":"b.pdf")"));
  // A message id that is not in the cache gives an empty list and not an error.
  EXPECT_EQ(serve("list_message_attachments", R"({"messageId":"none"})").body, "[]");
}

TEST_F(ContentCommands, CreateAndRemoveAnAccountWithItsPasswordInTheCredentialStore) {
  // The input carries the password in "secret" beside the account's fields. The reference is built
  // from the id: "acc-9" gives "account:acc-9:mail-secret".
  const CommandReply created = serve(
      "upsert_mail_account",
      R"({"input":{"id":"acc-9","displayName":"Ana","email":"ana@example.com","provider":"manual",)"
      R"("enabled":true,"imap":{"host":"imap.example.com","port":993,"security":"sslTls",)"
      R"("username":""},"smtp":{"host":"smtp.example.com","port":587,"security":"startTls",)"
      R"("username":""},"auth":{"method":"password","username":""},"secret":"segredo",)"
      R"("syncIntervalSeconds":10}})");
  ASSERT_TRUE(created.ok) << created.body;
  EXPECT_NE(created.body.find(R"("secretRef":"account:acc-9:mail-secret")"), std::string::npos);
  // The reply may name the reference but must not repeat the password.
  EXPECT_EQ(created.body.find("segredo"), std::string::npos);
  // Read straight from the fake store, to prove the password was saved under that reference.
  // std::get throws if the read gave anything but a string, which fails the test.
  EXPECT_EQ(std::get<std::string>(fakes.credentials.read("VeltoMail", "account:acc-9:mail-secret")),
            "segredo");

  const CommandReply removed = serve("remove_mail_account", R"({"accountId":"acc-9"})");
  ASSERT_TRUE(removed.ok) << removed.body;
  // Searches the whole reply, so the account's id and the reference containing it must both be
  // gone.
  EXPECT_EQ(removed.body.find("acc-9"), std::string::npos);
  // Removing the account must also remove its password; the read now has to give something other
  // than a string.
  EXPECT_FALSE(std::holds_alternative<std::string>(
      fakes.credentials.read("VeltoMail", "account:acc-9:mail-secret")));
}

} // namespace
} // namespace kalvo::lib
