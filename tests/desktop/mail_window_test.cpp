// Mail in the real window: a cached HTML message shows in the reading pane's sandboxed frame, and
// a click on its link reaches the desktop's https handler, here a recording one installed in the
// test's own folders, while the window keeps its one view. Hostile mail whose every address points
// at a loopback server of the test's own reaches nothing there, not even by a click on its link.

#include "webdriver.h"

#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "tests/support/fake_http_server.h"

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

// A read inbox message of Ana's. The list is searched without bodies and the content refresh has
// no server here: the preview, which the frame shows in the body's place, carries the markup.
records::CachedMessage inbox_message(std::string id, std::string from, std::string subject,
                                     std::string html, std::string received_at) {
  records::CachedMessage message;
  message.id = std::move(id);
  message.accountId = "ana";
  message.folder = "inbox";
  message.fromAddr = std::move(from);
  message.toAddr = "ana@example.com";
  message.subject = std::move(subject);
  message.body = html;
  message.bodyPreview = std::move(html);
  message.receivedAt = std::move(received_at);
  message.isRead = true;
  return message;
}

records::CachedMessage html_message() {
  return inbox_message(
      "ana:inbox:1", "Loja <boletim@loja.example>", "Boletim de março",
      "<html><body><a href=\"https://loja.example/oferta?id=7&amp;origem=boletim\" "
      "style=\"display:block;min-height:100vh\"><h1>Novidades da estação</h1>"
      "<p>Confira as ofertas.</p></a></body></html>",
      "2026-03-02T09:00:00Z");
}

// Every address form a mail can fetch through, all at `at`'s server, inside a link to that server
// that covers the frame.
records::CachedMessage hostile_message(const test_support::FakeHttpServer& at) {
  const auto u = [&](std::string_view path) { return at.url(path); };
  return inbox_message(
      "ana:inbox:2", "Rastreador <r@tracker.example>", "Oferta rastreada",
      "<html><head><style>@import url(" + u("/import-1.css") + ");@IMPORT '" + u("/import-2.css") +
          "';@\\69mport url(" + u("/import-3.css") + ");@font-face{font-family:rastro;src:url(" +
          u("/font.woff2") + ")}p{font-family:rastro;background:u\\72l(" + u("/escaped.png") +
          ")}</style></head><body><a href=\"" + u("/oferta?id=7") + "\" ping=\"" + u("/ping") +
          "\" style=\"display:block;min-height:100vh\"><h1>Oferta</h1><p>Texto.</p><img src=\"" +
          u("/img.png") + "\" srcset=\"" + u("/srcset.png") +
          " 2x\" alt=\"x\"><table background=\"" + u("/table.png") +
          "\"><tr><td style=\"background:url('" + u("/td.png") +
          "')\">c</td></tr></table><div style=\"background-image:image-set('" + u("/set.png") +
          "' 1x)\">d</div><img src=\"/relativo.png\"><img src=\"file:///etc/hosts\"><video "
          "poster=\"" +
          u("/poster.png") + "\"></video><svg><image href=\"" + u("/svg.png") +
          "\"/></svg></a></body></html>",
      "2026-03-03T09:00:00Z");
}

// One remote picture, which the reader allows: the request that says the server is heard.
records::CachedMessage sentinel_message(const test_support::FakeHttpServer& at) {
  return inbox_message("ana:inbox:3", "Ana <ana@example.com>", "Sentinela",
                       "<p>Imagem</p><img src=\"" + at.url("/sentinel.png") +
                           "\" alt=\"sentinela\">",
                       "2026-03-01T09:00:00Z");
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
    cache_ = cache;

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
  std::string cache_;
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

TEST_F(MailWindowTest, HostileMailAndItsLinkReachNothingOnTheirServer) {
  // The hostile mail's server, and another one (a connection of its own) for the picture whose
  // request says that whatever the window would have sent has been sent.
  test_support::FakeHttpServer server;
  test_support::FakeHttpServer sentinel;
  sentinel.on("GET", "/sentinel.png",
              test_support::FakeHttpAnswer{
                  .headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}},
                  .body = "not drawn, only asked for"});
  ASSERT_TRUE(db::store_synced_messages(
      cache_, {{hostile_message(server), {}}, {sentinel_message(sentinel), {}}}));
  const std::string link = server.url("/oferta?id=7");

  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, env_, root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  auto logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();

  // The newest message, the hostile one, is selected on its own; its link covers its frame.
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("const frame = document.querySelector('iframe.message-body-frame');"
                   "return !!frame && document.querySelector('.reader-subject').innerText;") ==
           "Oferta rastreada";
  })) << logs();
  auto frame = find(web, "iframe.message-body-frame");
  ASSERT_FALSE(frame.is_null()) << logs();
  web.session_call("POST", "/element/" + element_id(frame) + "/click", json::object());
  EXPECT_TRUE(eventually(kWaitLimit, [&] { return !read_file(opened_file()).empty(); })) << logs();

  // Then the one picture the reader allows, on the other server.
  web.run("[...document.querySelectorAll('.message-row')]"
          "  .find((row) => row.innerText.includes('Sentinela')).click();");
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("const button = [...document.querySelectorAll('.remote-images-bar button')][0];"
                   "if (!button) return false; button.click(); return true;") == true;
  })) << logs();
  ASSERT_TRUE(sentinel.wait_for_requests(1, kWaitLimit)) << logs();

  std::vector<std::string> heard;
  for (const auto& request : server.requests())
    heard.push_back(request.target);
  EXPECT_EQ(heard, std::vector<std::string>{}) << logs();
  // Not even a connection without a request: nothing connected to the link's host ahead of time.
  EXPECT_EQ(server.connection_count(), 0u) << logs();
  EXPECT_EQ(read_file(opened_file()), link + "\n") << logs();

  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

} // namespace
} // namespace kalvo::desktop_test
