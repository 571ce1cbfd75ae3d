// run_sync_once through the command layer: the blocking pool, the lock and the routing.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "records/google_oauth_records.h"
#include "records/sync_records.h"

namespace kalvo::lib {
namespace {

// Runs the command through a new layer and waits for its reply, which comes from a thread of the
// blocking pool. The fakes belong to the caller, so the configuration, the cache and the locks
// carry over from one call to the next.
CommandReply run_sync_once(testing::FakeServices& fakes, const std::string& args) {
  CommandLayer layer(fakes.services);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CommandReply> replies;
  EXPECT_TRUE(layer.dispatch("run_sync_once", args, nullptr, [&](CommandReply reply) {
    // The waiting thread reads the same vector, so the reply is added under the mutex.
    std::lock_guard guard(mutex);
    replies.push_back(std::move(reply));
    arrived.notify_all();
  }));
  std::unique_lock lock(mutex);
  // The condition covers a reply that came before the wait began as well as a wake-up without one.
  // The ten seconds keep a lost reply from hanging the test.
  arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !replies.empty(); });
  // After a timeout the made-up reply matches no expected answer, so the test fails with a
  // readable text.
  return replies.empty() ? CommandReply{false, "no reply"} : replies.front();
}

TEST(RunSyncOnceCommand, AnswersTheWorkersTextsAndFreesTheLockEachTime) {
  testing::FakeServices fakes;
  auto config = settings::load_app_config(fakes.services.settings);
  ASSERT_TRUE(config) << config.error();
  records::MailAccount google;
  google.id = "g-1";
  google.enabled = true;
  google.provider = "google";
  google.auth.method = "oauth";
  config->accounts = {google};
  ASSERT_TRUE(settings::save_app_config(fakes.services.settings, *config));

  struct Case {
    std::string args;
    std::string text;
  };
  // The first id is refused as such, the second is merely not configured. g-1 runs twice so that
  // anything left behind by its first failure would show in the second answer.
  const std::vector<Case> cases = {
      {R"({"accountId":"LOCAL"})", "Conta inválida para sincronização."},
      {R"({"accountId":"nope"})", "A conta não foi encontrada para sincronização."},
      // No token is stored for it: the Gmail synchronisation fails at its first step, twice.
      {R"({"accountId":"g-1"})", "No matching entry found in secure storage"},
      {R"({"accountId":"g-1"})", "No matching entry found in secure storage"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = run_sync_once(fakes, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body, c.text) << c.args;
    EXPECT_FALSE(fakes.sync_locks.is_held("g-1"));
  }
}

TEST(RunSyncOnceCommand, SynchronisesAGoogleAccountThroughGmailAndAnswersTheSavedConfig) {
  using test_support::FakeHttpRequest;
  using test_support::json_answer;
  testing::FakeServices fakes;
  // The folder has to exist before SQLite can create the database file in it.
  std::filesystem::create_directories(settings::resolve_app_data_dir(fakes.environment));
  ASSERT_TRUE(
      db::open_cache_database(settings::resolve_cache_database_path(fakes.environment).string()));
  records::MailAccount google;
  google.id = "g-1";
  google.email = "bia@gmail.com";
  google.enabled = true;
  google.provider = "google";
  google.auth.method = "oauth";
  google.auth.secretRef = "account:g-1:google-oauth";
  // The checks at the end go by position: folder 0 is the inbox and folder 1 the sent mail.
  google.folders = {{"inbox", "Caixa de entrada", "inbox", 0}, {"sent", "Enviados", "sent", 0}};
  auto config = settings::load_app_config(fakes.services.settings);
  ASSERT_TRUE(config) << config.error();
  config->accounts = {google};
  ASSERT_TRUE(settings::save_app_config(fakes.services.settings, *config));
  // The fake clock stands at the epoch: this token needs no refresh.
  const records::GoogleOAuthSecret secret{
      .clientId = "cid",
      .clientSecret = "secret",
      .refreshToken = "refresh-1",
      .accessToken = "access-g1",
      .expiresAt = 3600,
      .scope = "https://mail.google.com/",
      .tokenType = "Bearer",
  };
  // Stored under the account's own reference, which was set above and so can be dereferenced.
  ASSERT_TRUE(auth::write_vault_secret(fakes.credentials, *google.auth.secretRef,
                                       records::write_google_oauth_secret(secret)));

  // Answers for one message by its id. The labels put it in the inbox and mark it unread, which is
  // what the unread counts below build on.
  const auto metadata = [](const std::string& id) {
    return json_answer(200, R"({"id":")" + id +
                                R"(","labelIds":["INBOX","UNREAD"],"snippet":"oi",)"
                                R"("internalDate":"1700000000000","payload":{"headers":[]}})");
  };
  fakes.google.on("GET", "/gmail/v1/users/me/profile", json_answer(200, R"({"historyId":"50"})"));
  fakes.google.on("GET", "/gmail/v1/users/me/messages", [](const FakeHttpRequest& request) {
    // The "&" ends the value, so a longer label that merely begins with INBOX would not match.
    // Other folders get an empty list.
    const bool inbox = request.target.find("labelIds=INBOX&") != std::string::npos;
    return json_answer(200, inbox ? R"({"messages":[{"id":"m1"}]})" : "{}");
  });
  fakes.google.on("GET", "/gmail/v1/users/me/messages/m1", metadata("m1"));
  fakes.google.on("GET", "/gmail/v1/users/me/messages/m5", metadata("m5"));
  fakes.google.on("GET", "/gmail/v1/users/me/history", [](const FakeHttpRequest& request) {
    // The history call names its parameter "labelId", in the singular, unlike the message list.
    const bool inbox = request.target.find("labelId=INBOX&") != std::string::npos;
    return json_answer(200, inbox ? R"({"history":[{"messagesAdded":[{"message":{"id":"m5"}}]}],)"
                                    R"("historyId":"60"})"
                                  : R"({"historyId":"60"})");
  });

  struct Run {
    std::string message;
    std::uint32_t unread;
  };
  // The first run lists the mailbox and finds m1; the second asks only for the changes since then
  // and finds m5. Each fetches one message, while the unread count grows from 1 to 2 because m1
  // stays in the cache.
  const std::vector<Run> runs = {
      {"Carga inicial concluida: 1 mensagens existentes sincronizadas.", 1},
      {"1 e-mails novos sincronizados.", 2},
  };
  for (const Run& run : runs) {
    const CommandReply reply = run_sync_once(fakes, R"({"accountId":"g-1"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    auto result = records::read_whole_text<records::SyncResult>(reply.body);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->accountId, "g-1");
    EXPECT_EQ(result->message, run.message);
    EXPECT_EQ(result->fetchedCount, 1u);
    ASSERT_EQ(result->config.accounts.size(), 1u);
    // The account's last synchronisation is the moment this run finished.
    EXPECT_EQ(result->config.accounts[0].lastSyncAt, result->finishedAt);
    EXPECT_EQ(result->config.accounts[0].folders[0].unreadCount, run.unread) << run.message;
    EXPECT_EQ(result->config.accounts[0].folders[1].unreadCount, 0u);
    const auto saved = settings::load_app_config(fakes.services.settings);
    ASSERT_TRUE(saved) << saved.error();
    // The configuration in the reply must be the one on disk, so that the window does not show a
    // state that was never saved.
    EXPECT_EQ(result->config, *saved);
    EXPECT_FALSE(fakes.sync_locks.is_held("g-1"));
  }
  // Both runs used the stored token throughout; a refreshed one would differ here.
  for (const FakeHttpRequest& request : fakes.google.requests())
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer access-g1"));
}

} // namespace
} // namespace kalvo::lib
