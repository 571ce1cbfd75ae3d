// Mail in the real window: a cached HTML message shows in the reading pane's sandboxed frame, and
// a click on its link reaches the desktop's https handler, here a recording one installed in the
// test's own folders, while the window keeps its one view. Hostile mail whose every address points
// at a loopback server of the test's own reaches nothing there, not even by a click on its link.
// Replies and forwards quote such mail in the page itself, and ask that server for nothing while
// the reader blocks its pictures and for its pictures only once allowed.

#include "webdriver.h"

#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "tests/support/fake_http_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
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

// Hostile originals for a reply or a forward, one per way a body can make the page ask for
// something, all at `at`'s server. A path starting "/p-" is a remote picture, which may load once
// the reader allowed the message's pictures; nothing else may ever be asked for. Each row ends in
// a plain remote picture, so that the reader offers its pictures for every row.
std::vector<std::pair<std::string, std::string>>
quote_rows(const test_support::FakeHttpServer& at) {
  const std::string h = at.url("");
  const std::string port = std::to_string(at.port());
  const std::vector<std::string> spellings = {
      "HTTP://127.0.0.1:" + port,
      "http://127.0.0.1.:" + port,
      "http://0x7f.0x0.0x0.0x1:" + port,
      "http://0177.0.0.01:" + port,
      "http://2130706433:" + port,
      "http://0x7f000001:" + port,
      "http://127.1:" + port,
      "http://%31%32%37.0.0.1:" + port,
      "http:\\\\127.0.0.1:" + port,
      "http:/127.0.0.1:" + port,
      "http:127.0.0.1:" + port,
      "&#104;ttp://127.0.0.1:" + port,
      "h&#x09;ttp://127.0.0.1:" + port,
      " http://127.0.0.1:" + port,
      "http://localhost:" + port,
  };
  std::string spelled;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    spelled += "<img src=\"" + spellings[i] + "/p-spelling" + std::to_string(i + 1) + ".png\">";
  return {
      {"img src", "<img src=\"" + h + "/p-img.png\" alt=\"foto\">"},
      {"1x1 pixels", "<img src=\"" + h + "/p-pixel.gif\" width=\"1\" height=\"1\">"},
      {"hidden pictures", "<img src=\"" + h +
                              "/p-hidden.png\" style=\"display:none\"><div hidden><img src=\"" + h +
                              "/p-hidden2.png\"></div>"},
      {"srcset",
       "<img srcset=\"" + h + "/x-srcset.png 1x, " + h + "/x-srcset2.png 2x\" alt=\"s\">"},
      {"picture and source srcset", "<picture><source srcset=\"" + h +
                                        "/x-source.png\"><img src=\"" + h +
                                        "/p-picture.png\"></picture>"},
      {"background on table cells", "<table background=\"" + h +
                                        "/p-table.png\"><tr><td background=\"" + h +
                                        "/p-td.png\">c</td></tr></table>"},
      {"video poster", "<video poster=\"" + h + "/x-poster.png\" src=\"" + h +
                           "/x-video.mp4\" preload=\"auto\"></video><audio src=\"" + h +
                           "/x-audio.mp3\" preload=\"auto\"></audio>"},
      {"lazy pictures",
       "<img loading=\"lazy\" src=\"" + h + "/p-lazy.png\" data-src=\"" + h + "/d-lazy.png\">"},
      {"css background", "<div style=\"background:url(" + h + "/p-bg.png)\">a</div>"},
      {"border-image", "<div style=\"border:9px solid;border-image:url(&quot;" + h +
                           "/p-border.png&quot;) 30 round\">b</div>"},
      {"cursor", "<div style=\"cursor:url(" + h + "/p-cursor.cur),auto\">c</div>"},
      {"mask", "<div style=\"-webkit-mask-image:url(" + h + "/p-mask.png);mask:url(" + h +
                   "/p-mask2.svg#m)\">d</div>"},
      {"list-style", "<ul style=\"list-style:url(" + h + "/p-list.png) disc\"><li>e</li></ul>"},
      {"custom properties",
       "<div style=\"--fundo:url(" + h + "/p-custom.png);background-image:var(--fundo)\">f</div>"},
      {"image-set", "<div style=\"background-image:image-set('" + h +
                        "/d-set.png' 1x);background:-webkit-image-set(url(" + h +
                        "/d-set2.png) 1x)\">g</div>"},
      {"entities",
       "<div style=\"background:&#x75;&#x72;&#x6c;(&#x27;" + h + "/p-entity.png&#x27;)\">h</div>"},
      {"escapes", "<div style=\"background:u\\72l(" + h + "/p-escaped.png)\">i</div>"},
      {"spellings of a host", spelled},
      {"relative addresses",
       "<img src=\"x-relative.png\"><div style=\"background:url(/x-root.png)\">j</div>"
       "<video poster=\"/x-poster.png\"></video>"},
      {"the app's own origin", "<img src=\"kalvo://localhost/x-app.png\"><div "
                               "style=\"background:url(kalvo://localhost/x-app2.png)\">k</div>"},
      {"file addresses",
       "<img src=\"file:///x-file.png\"><div style=\"background:url(file:///etc/hosts)\">l</div>"},
  };
}

records::CachedMessage quote_message(const test_support::FakeHttpServer& at, std::size_t row,
                                     const std::string& name, const std::string& html) {
  const auto number = std::to_string(row);
  // Newest first: row 1 is the newest.
  char received[32];
  std::snprintf(received, sizeof received, "2026-03-01T%02zu:%02zu:00Z", 23 - row / 60,
                59 - row % 60);
  return inbox_message("ana:inbox:q" + number, "Remetente <r@tracker.example>", "Citacao " + number,
                       "<div><p>Linha " + number + ": " + name + "</p>" + html + "<img src=\"" +
                           at.url("/p-sentinel-" + number + ".png") + "\" alt=\"sentinela\"></div>",
                       received);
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
  // frame's white paper. A busy machine paints the frame's tiles one by one, so a picture with
  // some colours in it may still lack the heading: the wait is for the whole picture.
  auto frame = find(web, "iframe.message-body-frame");
  ASSERT_FALSE(frame.is_null()) << logs();
  std::optional<PictureStats> painted;
  EXPECT_TRUE(eventually(kWaitLimit, [&] {
    auto shot = web.session_call("GET", "/element/" + element_id(frame) + "/screenshot");
    painted = shot.is_string() ? screenshot_stats(shot.get<std::string>()) : std::nullopt;
    return painted && painted->colours > 16 && painted->pixels_by_colour[0x1659c0] > 50u &&
           painted->pixels_by_colour[0xffffff] > painted->width * painted->height / 2u;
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

// Opens the row whose subject is `subject`, scrolling the virtual list to its place.
bool open_row(WebDriverClient& web, const std::string& subject, std::size_t index) {
  return web.run("const list = document.querySelector('.message-scroller');"
                 "if (!list) return false; list.scrollTop = " +
                 std::to_string(index * 112) +
                 ";"
                 "const row = [...document.querySelectorAll('.message-row')]"
                 "  .find((item) => item.querySelector('.message-subject')?.textContent === '" +
                 subject +
                 "');"
                 "if (!row) return false; row.click();"
                 "return document.querySelector('.reader-subject')?.innerText === '" +
                 subject + "';") == true;
}

// Presses the reader's `action` and waits until the editor holds `line` and its content is laid
// out, then closes the dialog.
void quote_once(WebDriverClient& web, const std::string& action, const std::string& line,
                const std::function<std::string()>& logs) {
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("const button = document.querySelector('.reader button[title=\"" + action +
                   "\"]'); if (!button) return false; button.click(); return true;") == true;
  })) << logs();
  ASSERT_TRUE(eventually(kWaitLimit,
                         [&] {
                           return web.run("const box = document.querySelector('.compose-editor');"
                                          "if (!box || !box.innerText.includes('" +
                                          line +
                                          "')) return false;"
                                          "for (const item of box.querySelectorAll('*')) "
                                          "getComputedStyle(item).backgroundImage;"
                                          "return box.getBoundingClientRect().height > 0;") == true;
                         }))
      << action << " " << line << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run(
               "const button = document.querySelector('.compose-dialog button[title=\"Fechar\"]');"
               "if (button) button.click(); return !document.querySelector('.compose-dialog');") ==
           true;
  })) << logs();
}

TEST_F(MailWindowTest, RepliesAndForwardsAskTheMailsServerForNothingTheReaderWouldNot) {
  // The hostile server, and another one whose one picture, allowed, says that whatever the window
  // would have asked for before it has been asked for.
  test_support::FakeHttpServer server;
  test_support::FakeHttpServer sentinel;
  const test_support::FakeHttpAnswer picture{
      .headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}},
      .body = "not drawn, only asked for"};
  sentinel.on("GET", "/sentinel.png", picture);
  const auto rows = quote_rows(server);
  std::vector<db::CachedMessageWithAttachments> stored;
  for (std::size_t i = 0; i < rows.size(); ++i)
    stored.push_back({quote_message(server, i + 1, rows[i].first, rows[i].second), {}});
  stored.push_back({sentinel_message(sentinel), {}});
  ASSERT_TRUE(db::store_synced_messages(cache_, stored));

  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, env_, root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  const std::function<std::string()> logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("return !!document.querySelector('.message-row');") == true;
  })) << logs();

  // While the reader blocks the pictures: nothing at all, not even a connection.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto subject = "Citacao " + std::to_string(i + 1);
    ASSERT_TRUE(eventually(kWaitLimit, [&] { return open_row(web, subject, i); }))
        << subject << logs();
    for (const char* action : {"Responder", "Encaminhar"})
      quote_once(web, action, "Linha " + std::to_string(i + 1) + ":", logs);
  }
  // The list holds the older mail below the quotes: the sentinel row comes last.
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return open_row(web, "Sentinela", rows.size()); }))
      << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("const button = document.querySelector('.remote-images-bar button');"
                   "if (!button) return false; button.click(); return true;") == true;
  })) << logs();
  ASSERT_TRUE(sentinel.wait_for_requests(1, kWaitLimit)) << logs();
  EXPECT_EQ(server.requests().size(), 0u) << logs();
  EXPECT_EQ(server.connection_count(), 0u) << logs();

  // Once allowed: the remote pictures only, the editor's sentinel included.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto subject = "Citacao " + std::to_string(i + 1);
    ASSERT_TRUE(eventually(kWaitLimit, [&] { return open_row(web, subject, i); }))
        << subject << logs();
    ASSERT_TRUE(eventually(kWaitLimit, [&] {
      return web.run("const button = document.querySelector('.remote-images-bar button');"
                     "if (button) button.click(); return "
                     "!document.querySelector('.remote-images-bar');") == true;
    })) << logs();
    for (const char* action : {"Responder", "Encaminhar"})
      quote_once(web, action, "Linha " + std::to_string(i + 1) + ":", logs);
  }
  const auto before = sentinel.requests().size();
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return open_row(web, "Sentinela", rows.size()); }))
      << logs();
  quote_once(web, "Responder", "Imagem", logs);
  ASSERT_TRUE(sentinel.wait_for_requests(before + 1, kWaitLimit)) << logs();

  std::vector<std::string> unwanted;
  std::size_t pictures = 0;
  for (const auto& request : server.requests()) {
    if (request.path.rfind("/p-", 0) == 0)
      ++pictures;
    else
      unwanted.push_back(request.target);
  }
  EXPECT_EQ(unwanted, std::vector<std::string>{}) << logs();
  EXPECT_GT(pictures, 0u) << logs();

  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

TEST_F(MailWindowTest, ALargeOriginalFillsTheReplySoonAndThePageAnswersMeanwhile) {
  // A quote laid out whole took minutes in the window; the editor holds the text form instead,
  // which is what is checked here. How long it took is printed, not bound: a clock assertion
  // fails on a loaded machine without telling anything about the page.
  const std::vector<std::pair<std::string, std::string>> large = {
      {"one 1 MB line", "<p>" + std::string(1'000'000, 'x') + "</p>"},
      {"a 5 MB body",
       [] {
         std::string body = "<div>";
         for (int i = 0; i < 220'000; ++i)
           body += "Texto longo de mensagem. ";
         return body + "</div>";
       }()},
  };
  std::vector<db::CachedMessageWithAttachments> stored;
  for (std::size_t i = 0; i < large.size(); ++i)
    stored.push_back({inbox_message("ana:inbox:l" + std::to_string(i), "Grande <g@example.org>",
                                    "Grande " + std::to_string(i + 1), large[i].second,
                                    "2026-03-01T0" + std::to_string(9 - i) + ":00:00Z"),
                      {}});
  ASSERT_TRUE(db::store_synced_messages(cache_, stored));

  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, env_, root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  const std::function<std::string()> logs = [&] { return run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();
  ASSERT_TRUE(eventually(kWaitLimit, [&] {
    return web.run("return !!document.querySelector('.message-row');") == true;
  })) << logs();

  for (std::size_t i = 0; i < large.size(); ++i) {
    const auto subject = "Grande " + std::to_string(i + 1);
    ASSERT_TRUE(eventually(kWaitLimit, [&] { return open_row(web, subject, i + 1); }))
        << subject << logs();
    // From the click to an editor holding the text form, then the page's next answer.
    const auto started = std::chrono::steady_clock::now();
    web.run("document.querySelector('.reader button[title=\"Responder\"]').click();");
    ASSERT_TRUE(eventually(
        kWaitLimit,
        [&] {
          return web.run("return !!document.querySelector('.compose-editor .text-form-notice');") ==
                 true;
        }))
        << large[i].first << logs();
    EXPECT_EQ(web.run("return document.title;"), "Kalvo");
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << large[i].first << ": \"Responder\" to a filled editor and the next answer in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    ASSERT_TRUE(eventually(kWaitLimit, [&] {
      return web.run("const button = document.querySelector('.compose-dialog "
                     "button[title=\"Fechar\"]');"
                     "if (button) button.click(); return "
                     "!document.querySelector('.compose-dialog');") == true;
    })) << logs();
  }

  web.session_call("DELETE", "/window");
  auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

} // namespace
} // namespace kalvo::desktop_test
