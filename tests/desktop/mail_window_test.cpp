// Mail in the real window: a cached HTML message shows in the reading pane's sandboxed frame, and
// a click on its link reaches the desktop's https handler, here a recording one installed in the
// test's own folders, while the window keeps its one view.

#include "webdriver.h"

#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kLink = "https://loja.example/oferta?id=7&origem=boletim";

records::CachedMessage html_message() {
  records::CachedMessage message;
  message.id = "ana:inbox:1";
  message.accountId = "ana";
  message.folder = "inbox";
  message.fromAddr = "Loja <boletim@loja.example>";
  message.toAddr = "ana@example.com";
  message.subject = "Boletim de março";
  // The list is searched without bodies and the content refresh has no server here: the
  // preview, which the frame shows in the body's place, carries the markup.
  message.bodyPreview =
      "<html><body><a href=\"https://loja.example/oferta?id=7&amp;origem=boletim\" "
      "style=\"display:block;min-height:100vh\"><h1>Novidades da estação</h1>"
      "<p>Confira as ofertas.</p></a></body></html>";
  message.body = message.bodyPreview;
  message.receivedAt = "2026-03-02T09:00:00Z";
  message.isRead = true;
  return message;
}

class MailWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
    env_ = desktop_environment(root_.path(), display_.name());

    const auto data_dir = write_one_account_config(root_.path(), KALVO_DEFAULT_CONFIG, 993);
    const std::string cache = (data_dir / "cache.sqlite").string();
    ASSERT_TRUE(db::open_cache_database(cache));
    ASSERT_TRUE(db::store_synced_messages(cache, {{html_message(), {}}}));

    install_recording_browser();
  }

  // The desktop's https handler for this test: a program that writes each address it is given
  // to a file, named the default for x-scheme-handler/https in the test's XDG folders.
  void install_recording_browser() {
    const auto script = root_.path() / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string()
                          << "'\n";
    chmod(script.c_str(), 0755);
    const auto applications = root_.path() / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "kalvo-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Navegador de teste\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(root_.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=kalvo-test-browser.desktop\n"
           "x-scheme-handler/http=kalvo-test-browser.desktop\n";
  }

  std::filesystem::path opened_file() const { return root_.path() / "opened.txt"; }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};
  std::map<std::string, std::string> env_;
};

// The element reference of the first match of `css`, or null.
json find(WebDriverClient& web, const std::string& css) {
  auto found =
      web.session_call("POST", "/element", json{{"using", "css selector"}, {"value", css}});
  return found.is_object() && found.size() == 1 ? found : json();
}

std::string element_id(const json& element) {
  return element.begin().value().get<std::string>();
}

TEST_F(MailWindowTest, AnHtmlMessageRendersAndItsLinkOpensInTheDesktopBrowser) {
  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, env_, root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  auto logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();

  // The first message is selected on its own, and its frame is the sandboxed one.
  json frame_attributes;
  ASSERT_TRUE(eventually(kWaitLimit,
                         [&] {
                           frame_attributes = web.run(
                               "const frame = document.querySelector('iframe.message-body-frame');"
                               "return frame ? [frame.title, frame.getAttribute('sandbox'),"
                               "  document.querySelector('.reader-subject').innerText] : null;");
                           return frame_attributes.is_array();
                         }))
      << frame_attributes.dump() << logs();
  EXPECT_EQ(frame_attributes,
            json::array({"Conteúdo de Boletim de março",
                         "allow-popups allow-popups-to-escape-sandbox", "Boletim de março"}));

  // The message's own markup painted inside the frame: the heading in the link colour on the
  // frame's white paper.
  auto frame = find(web, "iframe.message-body-frame");
  ASSERT_FALSE(frame.is_null()) << logs();
  std::optional<PictureStats> painted;
  EXPECT_TRUE(eventually(kWaitLimit, [&] {
    auto shot = web.session_call("GET", "/element/" + element_id(frame) + "/screenshot");
    painted = shot.is_string() ? screenshot_stats(shot.get<std::string>()) : std::nullopt;
    return painted && painted->colours > 16;
  })) << logs();
  ASSERT_TRUE(painted);
  EXPECT_GT(painted->pixels_by_colour[0x1659c0], 50u) << "no link text painted";
  EXPECT_GT(painted->pixels_by_colour[0xffffff], painted->width * painted->height / 2u);

  // The link covers the frame: a click on the frame is a click on it, and its address goes to
  // the desktop's handler exactly as written.
  web.session_call("POST", "/element/" + element_id(frame) + "/click", json::object());
  std::string opened;
  EXPECT_TRUE(eventually(kWaitLimit, [&] {
    opened = read_file(opened_file());
    return !opened.empty();
  })) << logs();
  EXPECT_EQ(opened, std::string(kLink) + "\n") << logs();

  // No second view, and the page is where it was.
  EXPECT_EQ(web.session_call("GET", "/window/handles").size(), 1u);
  EXPECT_EQ(web.run("return location.href;"), "kalvo://localhost/index.html");
  EXPECT_EQ(read_file(opened_file()), std::string(kLink) + "\n") << "opened more than once";

  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

} // namespace
} // namespace kalvo::desktop_test
