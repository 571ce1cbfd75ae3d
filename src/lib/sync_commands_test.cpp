// run_sync_once through the command layer: the blocking pool, the lock and the routing.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/fake_services.h"
#include "modules/settings/config_store.h"

namespace kalvo::lib {
namespace {

CommandReply run_sync_once(testing::FakeServices& fakes, const std::string& args) {
  CommandLayer layer(fakes.services);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CommandReply> replies;
  EXPECT_TRUE(layer.dispatch("run_sync_once", args, nullptr, [&](CommandReply reply) {
    std::lock_guard guard(mutex);
    replies.push_back(std::move(reply));
    arrived.notify_all();
  }));
  std::unique_lock lock(mutex);
  arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !replies.empty(); });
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
  const std::vector<Case> cases = {
      {R"({"accountId":"LOCAL"})", "Conta inválida para sincronização."},
      {R"({"accountId":"nope"})", "A conta não foi encontrada para sincronização."},
      {R"({"accountId":"g-1"})", "Este comando ainda não está disponível nesta versão do Kalvo."},
      {R"({"accountId":"g-1"})", "Este comando ainda não está disponível nesta versão do Kalvo."},
  };
  for (const auto& c : cases) {
    const CommandReply reply = run_sync_once(fakes, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body, c.text) << c.args;
    EXPECT_FALSE(fakes.sync_locks.is_held("g-1"));
  }
}

} // namespace
} // namespace kalvo::lib
