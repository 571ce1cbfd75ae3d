// The real executable in a real window under Xvfb, driven through WebKitWebDriver: the page starts
// and calls initialize_app, the bridge answers an unknown command with its text, the page cannot
// leave its origin or reach the native side behind the bridge, and closing the window ends the
// process with status 0; a failed start ends it with status 101 and its text.

#include "webdriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class DesktopWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
  }
  std::map<std::string, std::string> environment() const {
    return desktop_environment(root_.path(), display_.name());
  }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};
};

TEST_F(DesktopWindowTest, StartsServesThePageAndClosesCleanly) {
  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, environment(), root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  auto logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();

  // The page has called initialize_app once its answer is on the screen.
  json start;
  ASSERT_TRUE(eventually(
      kWaitLimit,
      [&] {
        start = web.run("const main = document.querySelector('[data-init]');"
                        "return main ? [location.href, main.dataset.init, main.innerText] : null;");
        return start.is_array() && start[1] != "pending";
      }))
      << start.dump() << logs();
  EXPECT_EQ(start[0], "kalvo://localhost/index.html");
  ASSERT_EQ(start[1], "ready") << start.dump() << logs();
  const auto data_dir = root_.path() / "localappdata" / "Kalvo";
  EXPECT_NE(start[2].get<std::string>().find(data_dir.string()), std::string::npos) << start.dump();

  // Start-up prepared the storage before the page was served.
  std::string expected_config = read_file(KALVO_DEFAULT_CONFIG);
  const std::string golden_manifest = "https://updates.velto.com.br/update.json";
  expected_config.replace(expected_config.find(golden_manifest), golden_manifest.size(),
                          KALVO_UPDATE_MANIFEST_URL);
  EXPECT_EQ(read_file(data_dir / "config.json"), expected_config)
      << "config.json is not the default document";
  EXPECT_NE(read_file(data_dir / "settings.json").find("\"googleOAuth\": {"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data_dir / "cache.sqlite"));

  // An unknown command is rejected with its text, as a plain string.
  EXPECT_EQ(web.run("const done = arguments[arguments.length - 1];"
                    "kalvoBridge.invoke('kalvo_no_such_command', { a: 1 }).then("
                    "  (value) => done(['resolved', value]),"
                    "  (error) => done([typeof error, error]));",
                    true),
            json::array({"string", "Command kalvo_no_such_command not found"}));

  // The page takes its native notification path from the bridge's capabilities, which it
  // cannot change.
  EXPECT_EQ(web.run("const caps = window.kalvoBridge.capabilities;"
                    "try { caps.nativeNotifications = false; } catch (error) {}"
                    "return [caps.nativeNotifications, Object.isFrozen(caps),"
                    "        Object.isFrozen(window.kalvoBridge)];"),
            json::array({true, true, true}));

  // The page's world has no way to the native side but the bridge; a frame inside the page gets
  // no bridge; new windows, string evaluation and leaving the origin are all refused.
  EXPECT_EQ(web.run("return typeof window.webkit;"), "undefined");
  EXPECT_EQ(web.run("const done = arguments[arguments.length - 1];"
                    "const frame = document.createElement('iframe');"
                    "frame.srcdoc = '<p>mail</p>';"
                    "frame.onload = () => done([typeof frame.contentWindow.kalvoBridge,"
                    "                           typeof frame.contentWindow.webkit]);"
                    "document.body.appendChild(frame);",
                    true),
            json::array({"undefined", "undefined"}));
  EXPECT_EQ(web.run("return window.open('https://example.com/') === null;"), true);
  EXPECT_EQ(web.run("try { new Function('return 1')(); return 'evaluated'; }"
                    "catch (error) { return 'refused'; }"),
            "refused");
  // A navigation the view refused leaves no trace, so the page looks for one for a second: had
  // the view let it through, the page would be gone by then (and this script with it).
  EXPECT_EQ(web.run("const done = arguments[arguments.length - 1];"
                    "window.kalvoStayed = true;"
                    "location.href = 'kalvo://localhost.example/index.html';"
                    "setTimeout(() => done([location.href, window.kalvoStayed === true]), 1000);",
                    true),
            json::array({"kalvo://localhost/index.html", true}));

  auto rect = web.session_call("GET", "/window/rect");
  EXPECT_EQ(rect["width"], 1440) << rect.dump();
  EXPECT_EQ(rect["height"], 900) << rect.dump();
  // The window does not shrink below its minimum size.
  rect = web.session_call("POST", "/window/rect", json{{"width", 800}, {"height", 600}});
  EXPECT_EQ(rect["width"], 1024) << rect.dump();
  EXPECT_EQ(rect["height"], 720) << rect.dump();
  rect = web.session_call("POST", "/window/rect", json{{"width", 1440}, {"height", 900}});
  EXPECT_EQ(rect["width"], 1440) << rect.dump();

  // The screenshot once the images are decoded and painted.
  web.run("const done = arguments[arguments.length - 1];"
          "Promise.all([...document.images].map((image) => image.decode())).then(() =>"
          "  requestAnimationFrame(() => requestAnimationFrame(() => done(true))));",
          true);
  auto shot = web.session_call("GET", "/screenshot");
  ASSERT_TRUE(shot.is_string()) << shot.dump();
  auto stats = screenshot_stats(shot.get<std::string>());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->width, 1440);
  EXPECT_GT(stats->share_unlike_corner, 0.01) << "the window looks blank";
  EXPECT_GT(stats->colours, 16u) << "the window looks blank";

  // Closing the window "main" ends the process with status 0.
  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << "kalvo still runs after its window was closed\n" << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

TEST_F(DesktopWindowTest, AFailedStoragePreparationEndsTheStartWithItsText) {
  // A file where the data folder belongs fails the preparation: the page is never served and the
  // process ends with one line naming the data folder.
  const auto data_dir = root_.path() / "localappdata" / "Kalvo";
  std::filesystem::create_directories(data_dir.parent_path());
  std::ofstream(data_dir) << "not a folder";
  ChildProcess kalvo({KALVO_EXECUTABLE}, environment(), root_.path() / "kalvo.log");
  auto status = kalvo.wait_exit(kWaitLimit);
  const std::string log = read_file(root_.path() / "kalvo.log");
  ASSERT_TRUE(status) << "kalvo still runs after its preparation failed\n" << log;
  EXPECT_EQ(*status, 101) << log;
  const std::string line =
      "erro ao executar o Kalvo: Falha ao preparar " + data_dir.string() + ": ";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(read_file(data_dir), "not a folder");
}

} // namespace
} // namespace kalvo::desktop_test
