// The update commands through the command layer: the check and the download against the fake
// update server over TLS, events to the command's application handle, the recording launcher.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "modules/settings/config_store.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_update_server.h"

namespace kalvo::lib {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fakes, update server and command layer, so launches, requests and
// configuration don't carry over between tests.
class UpdateCommands : public ::testing::Test {
protected:
  UpdateCommands() {
    // Moves the cache directory into the temporary profile; the downloaded installer lands below
    // it, where the download test looks for it.
    fakes.environment.set("XDG_CACHE_HOME", fakes.profile.file("cache"));
    server.publish(test_support::FakeRelease{});
  }

  // Points the update check at the fake server through the saved configuration, the same way a
  // user's setting would reach it. The ASSERT returns from this helper only, so a failed save does
  // not stop the calling test by itself.
  void configure(bool enabled) {
    auto saved = settings::update_app_config(fakes.services.settings, [&](auto& config) {
      config.updates.enabled = enabled;
      config.updates.manifestUrl = server.manifest_url();
      return Result<void>{};
    });
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  // Runs one command with empty arguments. The callback captures locals by reference, so it must
  // run before dispatch returns; the check on `replied` also tells a missing reply from a default
  // one.
  CommandReply serve(std::string_view name, std::shared_ptr<AppHandle> app = nullptr) {
    CommandReply reply;
    bool replied = false;
    EXPECT_TRUE(commands.dispatch(name, "{}", std::move(app), [&](CommandReply r) {
      reply = std::move(r);
      replied = true;
    }));
    EXPECT_TRUE(replied);
    return reply;
  }

  testing::FakeServices fakes;
  test_support::FakeUpdateServer server;
  // Declared last because it is built from fakes.services, and so destroyed before them.
  CommandLayer commands{fakes.services};
};

TEST_F(UpdateCommands, CheckForAppUpdateAnswersTheStatus) {
  configure(true);
  const auto reply = serve("check_for_app_update");
  ASSERT_TRUE(reply.ok) << reply.body;
  // The whole text is compared. The fixed clock stands at the epoch, which makes checkedAt
  // 1970-01-01T00:00:00+00:00.
  EXPECT_EQ(reply.body,
            R"({"ok":true,"checkedAt":"1970-01-01T00:00:00+00:00","currentVersion":"0.1.44",)"
            R"("latestVersion":"0.1.45","minimumSupportedVersion":null,"updateAvailable":true,)"
            R"("required":false,"downloadUrl":")" +
                server.url("/downloads/Kalvo-setup-0.1.45.exe") +
                R"(","releaseNotes":null,"message":"Nova versão 0.1.45 disponível. O Kalvo pode )"
                R"(atualizar a versão instalada e reabrir automaticamente."})");

  configure(false);
  // Counted after the first check, so the equality below proves that a disabled check still
  // answers ok but sends the server nothing.
  const std::size_t requests = server.http().requests().size();
  const auto disabled = serve("check_for_app_update");
  ASSERT_TRUE(disabled.ok) << disabled.body;
  EXPECT_NE(disabled.body.find("A verificação de atualização está desativada."), std::string::npos);
  EXPECT_EQ(server.http().requests().size(), requests);
}

TEST_F(UpdateCommands, DownloadAndLaunchUpdateReportsToTheCommandsHandle) {
  configure(true);
  auto app = std::make_shared<test_support::EventRecorder>();
  const auto reply = serve("download_and_launch_update", app);
  ASSERT_TRUE(reply.ok) << reply.body;
  const fs::path installer =
      fs::path(fakes.profile.file("cache")) / "Kalvo" / "KalvoUpdate" / "Kalvo-setup-0.1.45.exe";
  EXPECT_NE(reply.body.find(R"({"installerPath":")" + installer.string() +
                            R"(","restartExpected":true,)"),
            std::string::npos)
      << reply.body;
  // Fatal, because the next line indexes the first launch.
  ASSERT_EQ(fakes.launcher.launches().size(), 1u);
  EXPECT_EQ(fakes.launcher.launches()[0].installer, installer);
  const auto events = app->events();
  // Also guards front() and back() below against an empty list.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front().name, "update-install-progress");
  EXPECT_NE(events.back().payload.find(R"("phase":"awaiting-restart")"), std::string::npos);

  // A failure is the command's error text, the event carrying it after its prefix.
  fakes.launcher.answer(5);
  // A fresh recorder, so its last event can only come from the refused launch.
  auto refused = std::make_shared<test_support::EventRecorder>();
  const auto failed = serve("download_and_launch_update", refused);
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "Não foi possível iniciar o instalador: a elevação foi negada ou "
                         "cancelada na janela do Windows.");
  EXPECT_NE(refused->events().back().payload.find("Falha ao abrir o instalador: " + failed.body),
            std::string::npos);

  // Without a window nothing is emitted and the command still works.
  fakes.launcher.answer(42);
  EXPECT_TRUE(serve("download_and_launch_update").ok);
}

} // namespace
} // namespace kalvo::lib
