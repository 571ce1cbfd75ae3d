// The signature editor in the real window: bold and a bulleted list made through the ribbon's
// buttons, with WebKit's own editing commands, reach config.json as that markup once saved, and
// the account points at the saved signature.

#include "webdriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SignatureWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
    write_one_account_config(root_.path(), KALVO_DEFAULT_CONFIG, 993);
  }

  std::filesystem::path data_dir() const { return root_.path() / "localappdata" / "Kalvo"; }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};
};

// The WebDriver id of the element `selector` finds, empty when there is none.
std::string find(WebDriverClient& web, const std::string& selector) {
  auto found =
      web.session_call("POST", "/element", json{{"using", "css selector"}, {"value", selector}});
  if (!found.is_object() || found.empty() || !found.begin().value().is_string())
    return {};
  return found.begin().value().get<std::string>();
}

// A real click on the element: the pointer goes down on it, so a button that keeps the focus
// off itself is tested as a person presses it.
bool click(WebDriverClient& web, const std::string& selector) {
  const std::string element = find(web, selector);
  if (element.empty())
    return false;
  web.session_call("POST", "/element/" + element + "/click", json::object());
  return true;
}

void type(WebDriverClient& web, const std::string& selector, const std::string& text) {
  const std::string element = find(web, selector);
  ASSERT_FALSE(element.empty()) << selector;
  web.session_call("POST", "/element/" + element + "/value", json{{"text", text}});
}

constexpr const char* kEditor = "[role=textbox][aria-label=\"Texto da assinatura\"]";

// Selects the text `word` in the editor, as a double click would, and lets the editor hear the
// key release that remembers a selection.
std::string select_script(const std::string& word) {
  return "const editor = document.querySelector('" + std::string(kEditor) +
         "');"
         "const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);"
         "for (let node = walker.nextNode(); node; node = walker.nextNode()) {"
         "  const at = node.textContent.indexOf('" +
         word +
         "');"
         "  if (at < 0) continue;"
         "  const range = document.createRange();"
         "  range.setStart(node, at); range.setEnd(node, at + " +
         std::to_string(word.size()) +
         ");"
         "  getSelection().removeAllRanges(); getSelection().addRange(range);"
         "  editor.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true}));"
         "  return true;"
         "}"
         "return false;";
}

std::string read_signature_html(const std::filesystem::path& config_path, json& config) {
  const std::string text = read_file(config_path);
  config = json::parse(text, nullptr, false);
  if (config.is_discarded() || !config.contains("signatures") || config["signatures"].empty())
    return {};
  return config["signatures"][0].value("html", "");
}

TEST_F(SignatureWindowTest, BoldAndAListFromTheRibbonAreSavedAsMarkup) {
  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE,
                   desktop_environment(root_.path(), display_.name()), root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  auto logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return !find(web, "[data-init=ready]").empty(); }))
      << logs();

  // The view menu is not what this test is about: its entries are pressed from the script.
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("const item = [...document.querySelectorAll('[role=menuitemradio]')]"
                   "  .find((e) => e.textContent === 'Assinatura');"
                   "if (item) { item.click(); return true; }"
                   "document.querySelector('#view-menu-button').click();"
                   "return false;") == json(true);
  })) << logs();
  // The editor is filled with the account's signature after it is first drawn; a script may run
  // in between, so the test waits for that content before it empties the editor.
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("const editor = document.querySelector('" + std::string(kEditor) +
                   "'); return !!editor && editor.textContent.trim().length > 0;") == json(true);
  })) << logs();

  // An empty editor, then two lines typed as a person types them.
  web.run("const editor = document.querySelector('" + std::string(kEditor) +
          "');"
          "editor.innerHTML = ''; editor.dispatchEvent(new InputEvent('input', {bubbles: true}));");
  ASSERT_TRUE(click(web, kEditor));
  type(web, kEditor,
       "Ana Lima\xEE\x80\x87"
       "Diretora"); // U+E007: Enter

  ASSERT_EQ(web.run(select_script("Lima")), json(true));
  ASSERT_TRUE(click(web, "button[title=\"Negrito\"]"));
  ASSERT_EQ(web.run(select_script("Diretora")), json(true));
  ASSERT_TRUE(click(web, "button[title=\"Lista com marcadores\"]"));
  // The caret stayed in the editor through both buttons.
  EXPECT_EQ(web.run("return document.activeElement.getAttribute('aria-label');"),
            json("Texto da assinatura"));

  ASSERT_TRUE(click(web, "button.primary-button.signature-save"));
  json config;
  std::string html;
  EXPECT_TRUE(eventually(kWaitLimit, [&] {
    html = read_signature_html(data_dir() / "config.json", config);
    return !html.empty();
  })) << logs();
  // WebKit keeps the second line's own block around the list it makes of it.
  EXPECT_EQ(html, "Ana <b>Lima</b><div><ul><li>Diretora<br></li></ul></div>");
  ASSERT_TRUE(config.contains("accounts"));
  EXPECT_EQ(config["signatures"][0]["accountId"], "ana");
  EXPECT_EQ(config["accounts"][0]["signatureId"], config["signatures"][0]["id"]);

  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

} // namespace
} // namespace kalvo::desktop_test
