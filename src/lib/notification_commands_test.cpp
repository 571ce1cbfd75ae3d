// The notification and installer commands through the command layer, with the recording notifier.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;

// Runs one command on a layer of its own. The reply is read as soon as dispatch returns, so this
// suits commands that have answered by then; without an answer the result is a failed reply with
// the body "no reply", which the caller's checks then show.
CommandReply serve(const AppServices& services, std::string_view name, std::string_view args,
                   std::shared_ptr<AppHandle> app = nullptr) {
  CommandLayer layer(services);
  std::optional<CommandReply> reply;
  EXPECT_TRUE(layer.dispatch(name, args, std::move(app),
                             [&](CommandReply answer) { reply = std::move(answer); }));
  return reply.value_or(CommandReply{false, "no reply"});
}

// The request comes as an array, so its values are told apart by position alone: the first is the
// sender, used as the title, and the last three are the account, message and folder ids that
// return in the activation event.
TEST(ShowMailNotificationCommand, AnswersTrueAndHandsTheActivationToTheCommandsApplication) {
  testing::FakeServices fakes;
  auto app = std::make_shared<test_support::EventRecorder>();
  const CommandReply reply =
      serve(fakes.services, "show_mail_notification",
            R"({"request":["Ana","Oi",null,"acc-1","msg-1"," work "]})", app);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "true");
  const auto shown = fakes.notifier.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].notice.title, "Ana");
  EXPECT_EQ(shown[0].notice.second_line, "Clique para abrir o Kalvo.");

  // The command has answered; the notification still reaches the page through its handle.
  shown[0].on_activation("default");
  // The order matters here: the window is shown before the page gets the event. The folder id
  // keeps the spaces of " work ", so ids pass through untrimmed.
  EXPECT_EQ(app->calls(), (std::vector<std::string>{"show_main_window",
                                                    R"(mail-notification-action {"action":"open",)"
                                                    R"("accountId":"acc-1","messageId":"msg-1",)"
                                                    R"("folderId":" work "})"}));
}

// Covers both shapes of the request, array and object, and then a failure that comes from the
// notifier instead of the arguments.
TEST(ShowMailNotificationCommand, RefusesBadRequestsAndReportsTheDesktopsFailure) {
  testing::FakeServices fakes;
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  // The struct has six elements, so one value is too few, because the subject is required as well,
  // and seven is too many even though the extra one is null. The object cases name the missing
  // field or the wrong type instead of a length.
  const std::vector<Case> cases = {
      // Only the trailing optional values may be left off the array.
      {"one value", R"({"request":["Ana"]})",
       "invalid args `request` for command `show_mail_notification`: invalid length 1, expected "
       "struct MailNotificationRequest with 6 elements"},
      {"seven values", R"({"request":["Ana","Oi",null,null,null,null,null]})",
       "invalid args `request` for command `show_mail_notification`: invalid length 7, expected "
       "fewer elements in array"},
      {"no from", R"({"request":{"subject":"Oi"}})",
       "invalid args `request` for command `show_mail_notification`: missing field `from`"},
      {"subject of the wrong type", R"({"request":{"from":"Ana","subject":7}})",
       "invalid args `request` for command `show_mail_notification`: invalid type: integer `7`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = serve(fakes.services, "show_mail_notification", c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.body, c.error) << c.name;
  }
  // All the cases share one notifier, so this single check covers each of them. It has to stand
  // before the valid request below.
  EXPECT_TRUE(fakes.notifier.shown().empty()) << "a bad request showed a notification";

  // The request that follows is well formed, so it gets past the argument checks and reaches the
  // notifier, whose text is then found after the fixed Portuguese prefix.
  fakes.notifier.fail_with("Could not connect: No such file or directory");
  const CommandReply reply =
      serve(fakes.services, "show_mail_notification", R"({"request":{"from":"a","subject":"b"}})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "Não foi possível enviar a notificação da área de trabalho: Could not connect: No "
            "such file or directory");
}

TEST(GetInstallerStatusCommand, PutsThePathsInsideTheDataFolderAndCreatesNothing) {
  testing::FakeServices fakes;
  // A folder that was never created, with a space and an accented letter in its name, so the reply
  // must also carry such a path unchanged.
  const auto missing = fakes.profile.path() / "não existe";
  fakes.environment.set("LOCALAPPDATA", missing.string());
  const CommandReply reply = serve(fakes.services, "get_installer_status", "{}");
  ASSERT_TRUE(reply.ok) << reply.body;
  const std::string data = (missing / "Kalvo").string();
  // The installation fields are the build's settings, at their defaults here.
  EXPECT_EQ(reply.body, R"({"expectedInstallDir":"Não disponível neste sistema",)"
                        R"("expectedUninstallerPath":"Não disponível neste sistema",)"
                        R"("dataDir":")" +
                            data + R"(","configPath":")" + data +
                            R"(/config.json","databasePath":")" + data +
                            R"(/cache.sqlite",)"
                            R"("installerTarget":"Instalador baixado e verificado, sem instalação )"
                            R"(automática"})");
  // Checks the parent of the data folder, so creating either one, or a file inside them, would
  // fail the test.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
} // namespace kalvo::lib
