// The shell in the real window: a sidebar width set from the keyboard is still there after the
// window is closed and the program started again, so the page's local storage persists.

#include "webdriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ShellWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
    // One enabled account, so the shell rather than the welcome screen shows.
    write_one_account_config(root_.path(), KALVO_DEFAULT_CONFIG, 993);
  }

  std::map<std::string, std::string> environment() const {
    return desktop_environment(root_.path(), display_.name());
  }

  // Runs the program once under WebDriver, hands the session to `drive`, then closes the window
  // and expects the program to end cleanly.
  template <class Drive> void run_once(const std::string& name, Drive drive) {
    AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, environment(), root_.path(),
                     name + "-");
    auto& kalvo = run.app();
    auto& web = run.web();
    auto logs = [&] { return run.logs(); };
    ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
        << logs();
    json value;
    ASSERT_TRUE(eventually(
        kWaitLimit,
        [&] {
          value = web.run("const separator = document.querySelector("
                          "  '[role=separator][aria-label=\"Redimensionar barra lateral\"]');"
                          "return separator ? separator.getAttribute('aria-valuenow') : null;");
          return value.is_string();
        }))
        << value.dump() << logs();
    drive(web);
    web.session_call("DELETE", "/window");
    auto status = kalvo.wait_exit(kWaitLimit);
    ASSERT_TRUE(status) << logs();
    EXPECT_EQ(*status, 0) << logs();
    web.call("DELETE", "/session/x");
  }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};

  // Whether a file of the web view's data folders holds `key` (as UTF-8 or UTF-16 text).
  bool stored_on_disk(const std::string& key) const {
    std::string wide;
    for (char c : key) {
      wide += c;
      wide += '\0';
    }
    for (const char* folder : {"data", "cache", "localappdata"}) {
      std::error_code error;
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(root_.path() / folder, error)) {
        if (!entry.is_regular_file())
          continue;
        const std::string bytes = read_file(entry.path());
        if (bytes.find(key) != std::string::npos || bytes.find(wide) != std::string::npos)
          return true;
      }
    }
    return false;
  }
};

constexpr const char* kSidebarWidth =
    "return [document.querySelector('[role=separator][aria-label=\"Redimensionar barra "
    "lateral\"]').getAttribute('aria-valuenow'), localStorage.getItem('velto-mail-sidebar-width'),"
    " localStorage.getItem('velto-mail-message-list-width')];";

TEST_F(ShellWindowTest, ASidebarWidthSetFromTheKeyboardSurvivesARestart) {
  run_once("first", [this](WebDriverClient& web) {
    EXPECT_EQ(web.run(kSidebarWidth), json::array({"258", nullptr, nullptr}));
    auto found = web.session_call(
        "POST", "/element",
        json{{"using", "css selector"},
             {"value", "[role=separator][aria-label=\"Redimensionar barra lateral\"]"}});
    ASSERT_TRUE(found.is_object()) << found.dump();
    const std::string element = found.begin().value().get<std::string>();
    // Three presses of the right arrow key, 10 px each.
    web.session_call("POST", "/element/" + element + "/value",
                     json{{"text", "\xEE\x80\x94\xEE\x80\x94\xEE\x80\x94"}});
    json widths;
    EXPECT_TRUE(eventually(kWaitLimit, [&] {
      widths = web.run(kSidebarWidth);
      return widths.is_array() && widths[0] == "288";
    })) << widths.dump();
    EXPECT_EQ(widths, json::array({"288", "288", "430"}));
    // The page's storage reaches the disk a moment after the change; closing the window before
    // then would lose it.
    EXPECT_TRUE(eventually(kWaitLimit, [&] { return stored_on_disk("velto-mail-sidebar-width"); }));
  });
  run_once("second", [](WebDriverClient& web) {
    EXPECT_EQ(web.run(kSidebarWidth), json::array({"288", "288", "430"}));
  });
}

} // namespace
} // namespace kalvo::desktop_test
