// The rules export in the real window: "Exportar" in the rules view puts "kalvo-rules.json" into
// the Downloads folder of the user's home, made for it, and a second export gets the next free
// name without touching the first file.

#include "webdriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Clicks the first element matching `selector` whose text is `text`; true when there was one.
std::string click_script(const std::string& selector, const std::string& text) {
  return "const found = [...document.querySelectorAll(" + json(selector).dump() +
         ")].find((e) => e.textContent.trim() === " + json(text).dump() +
         " && !e.disabled); if (found) found.click(); return !!found;";
}

class RulesDownloadTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
    // One enabled account, whose rules are exported. Nothing listens on its server's port.
    write_one_account_config(root_.path(), KALVO_DEFAULT_CONFIG, 1);
  }

  // The home's own Downloads folder: no Windows profile and no XDG download setting to win.
  std::map<std::string, std::string> environment() const {
    auto env = desktop_environment(root_.path(), display_.name());
    env.erase("USERPROFILE");
    env.erase("XDG_DOWNLOAD_DIR");
    return env;
  }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};
};

TEST_F(RulesDownloadTest, ExportLandsInDownloadsUnderAFreshNameEachTime) {
  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, environment(), root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  auto logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("return !!document.querySelector('[data-init=\"ready\"] .top-bar');") == true;
  })) << logs();

  ASSERT_EQ(web.run(click_script("button", "Menu")), true) << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run(click_script("[role=menuitemradio]", "Regras")) == true;
  })) << logs();

  // The view lists the account's folders as it opens; the account has no password stored, so
  // that listing ends with its own notice. The exports start once it has, so their notices are
  // the last word.
  json listed;
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    listed = web.run("return document.querySelector('.rules-notice')?.textContent ?? '';");
    return listed == "Salve a senha ou senha de app da conta antes de sincronizar.";
  })) << listed.dump() << logs();

  const fs::path downloads = root_.path() / "home" / "Downloads";
  const fs::path first = downloads / "kalvo-rules.json";
  const fs::path second = downloads / "kalvo-rules-2.json";
  ASSERT_FALSE(fs::exists(downloads));
  auto export_once = [&] {
    return eventually(kWaitLimit,
                      [&] { return web.run(click_script("button", "Exportar")) == true; });
  };
  // Written whole: the document ends with its closing brace.
  auto written = [](const fs::path& path) {
    return fs::exists(path) && read_file(path).ends_with("}");
  };

  ASSERT_TRUE(export_once()) << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return written(first); })) << logs();
  const std::string text = read_file(first);
  const json document = json::parse(text);
  // Two spaces, keys in the document's own order.
  EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2));
  EXPECT_EQ(document["format"], "kalvo-rules");
  ASSERT_EQ(document["accounts"].size(), 1u);
  EXPECT_EQ(document["accounts"][0]["email"], "ana@example.com");
  json shown;
  EXPECT_TRUE(eventually(kWaitLimit, [&] {
    shown = web.run("return document.querySelector('.rules-notice').textContent;");
    return shown == "1 conta(s) exportada(s).";
  })) << shown.dump();

  ASSERT_TRUE(export_once()) << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return written(second); })) << logs();
  EXPECT_EQ(json::parse(read_file(second))["format"], "kalvo-rules");
  EXPECT_EQ(read_file(first), text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(downloads))
    ++entries;
  EXPECT_EQ(entries, 2u);

  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

} // namespace
} // namespace kalvo::desktop_test
