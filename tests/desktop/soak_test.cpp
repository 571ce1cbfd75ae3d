// The real window through a working day: the account on Dovecot and aiosmtpd, its password in a
// private keyring, the sync schedule at its shortest interval, and bursts of use of the page
// (soak_scenario.js) with idle gaps longer than the ten seconds after which WebKit lets its
// shared script context go. It passes only when no call went unanswered or was answered with
// anything but the command's own reply, no view showed "undefined", named a Windows facility or
// showed a library's English error, and the program lived to the end and closed cleanly. Run once
// driven by WebDriver and once by a script of the page's own (kalvo_soak_app), so that the driver
// is neither what keeps the window alive nor what breaks it. KALVO_SOAK_SECONDS sets how long each
// run uses the window (180 by default).

#include "tests/support/aiosmtpd.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"
#include "webdriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kalvo::desktop_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Longer than the ten idle seconds after which WebKit drops its shared script context.
constexpr std::chrono::seconds kIdleGap{12};
// A burst takes seconds; one whose calls go unanswered waits out their time limits.
constexpr std::chrono::minutes kBurstLimit{5};

std::chrono::seconds soak_duration() {
  const char* text = std::getenv("KALVO_SOAK_SECONDS");
  const long seconds = text && *text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 180);
}

constexpr const char* kPlain = "Reunião de quinta";
constexpr const char* kHtml = "Boletim de março";
constexpr const char* kAttachment = "Relatório mensal";
constexpr const char* kAttachmentName = "relatorio.pdf";
constexpr const char* kReplyTo = "bia@example.org";

// The scenario's three messages are the newest, so that they head the list.
std::string mail(const std::string& subject, const std::string& content,
                 const std::string& date = "Tue, 10 Mar 2026 09:00:00 +0000") {
  return "From: Bia <bia@example.org>\r\nTo: Ana <ana@example.com>\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <" +
         std::to_string(std::hash<std::string>{}(subject)) +
         "@example.org>\r\nMIME-Version: 1.0\r\n" + content;
}

std::string plain_mail(const std::string& subject,
                       const std::string& date = "Tue, 10 Mar 2026 09:00:00 +0000") {
  return mail(subject,
              "Content-Type: text/plain; charset=utf-8\r\n\r\nOlá, Ana.\r\nAté quinta.\r\n", date);
}

std::string html_mail() {
  return mail(kHtml, "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><h1>Novidades"
                     "</h1><p>Confira as <a href=\"https://loja.example/\">ofertas</a>.</p>"
                     "</body></html>\r\n");
}

std::string attachment_mail() {
  return mail(kAttachment,
              "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\nSegue o relatório.\r\n--b1\r\n"
              "Content-Type: application/pdf; name=\"" +
                  std::string(kAttachmentName) +
                  "\"\r\nContent-Disposition: attachment; filename=\"" + kAttachmentName +
                  "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCnRyYWlsZXIK"
                  "PDwvUm9vdCAxIDAgUj4+CiUlRU9GCg==\r\n--b1--\r\n");
}

class SoakTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_.name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                          << read_file(root_.path() / "xvfb.log");
    const char* keyring = std::getenv("KALVO_PRIVATE_KEYRING");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(keyring && std::string(keyring) == "1" && bus && *bus)
        << "run inside tests/credential_store/with_private_keyring.sh (ctest does)";

    user_ = dovecot_.add_user("s3nha-imap");
    smtp_ = std::make_unique<test_support::Aiosmtpd>(user_.password);
    dovecot_.deliver(user_, plain_mail(kPlain));
    dovecot_.deliver(user_, html_mail());
    dovecot_.deliver(user_, attachment_mail());
    // Enough mail for the list to scroll.
    for (int i = 1; i <= 30; ++i)
      dovecot_.deliver(user_, plain_mail("Aviso semanal " + std::to_string(i),
                                         "Mon, 02 Mar 2026 09:00:00 +0000"));

    env_ = desktop_environment(root_.path(), display_.name());
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus; // the private keyring's session
    env_["SSL_CERT_FILE"] = test_support::test_ca().ca_certificate.string();
  }

  // The scenario with what it needs to know; `self_drive` makes it run on its own at each load.
  std::string script(bool self_drive) const {
    const auto server = [](int port, const std::string& username) {
      return json{
          {"host", "127.0.0.1"}, {"port", port}, {"security", "sslTls"}, {"username", username}};
    };
    const json setup = {
        {"account",
         {{"displayName", "Ana"},
          {"email", "ana@example.com"},
          {"provider", "manual"},
          {"enabled", true},
          {"imap", server(dovecot_.port(), user_.name)},
          {"smtp", server(smtp_->implicit_port(), test_support::Aiosmtpd::kUser)},
          {"auth", {{"method", "password"}, {"username", user_.name}, {"secretRef", nullptr}}},
          {"secret", user_.password},
          {"syncIntervalSeconds", 900}}},
        {"subjects", {{"plain", kPlain}, {"html", kHtml}, {"attachment", kAttachment}}},
        {"attachmentName", kAttachmentName},
        {"replyTo", kReplyTo},
        {"waitLimitMs", std::chrono::milliseconds(kWaitLimit).count()},
        {"selfDrive",
         self_drive ? json{{"seconds", soak_duration().count()}, {"gapSeconds", kIdleGap.count()}}
                    : json()},
    };
    return "window.kalvoSoakSetup = " + setup.dump() + ";\n" + read_file(KALVO_SOAK_SCENARIO);
  }

  // What the scenario counted, checked as a whole; `logs` explains a failure. A counter the
  // report lacks reads -1.
  void expect_a_clean_day(const json& summary, const std::string& logs) const {
    ASSERT_TRUE(summary.is_object()) << "no report from the page: " << summary.dump() << logs;
    // The figures of a long run by hand.
    std::printf("soak report: %s\n", summary.dump().c_str());
    const auto count = [&](const char* name) { return summary.value(name, -1); };
    const std::string problems = summary.value("problems", json()).dump(2);
    EXPECT_GE(count("bursts"), 2) << problems << logs;
    EXPECT_GT(count("good"), 0) << problems;
    for (const char* name : {"undefinedAnswers", "wrong", "missing", "pageRepliesUndefined",
                             "noticeUndefined", "windowsText", "englishErrors", "uiFailures"})
      EXPECT_EQ(count(name), 0) << name << ": " << problems;
    // One reply sent in each burst, each taken by the server.
    EXPECT_EQ(static_cast<int>(smtp_->deliveries().size()), count("bursts")) << problems;
  }

  TempDir root_;
  VirtualDisplay display_{root_.path() / "xvfb.log"};
  test_support::Dovecot dovecot_;
  test_support::DovecotUser user_;
  std::unique_ptr<test_support::Aiosmtpd> smtp_;
  std::map<std::string, std::string> env_;
};

TEST_F(SoakTest, DrivenByWebDriver) {
  AutomatedApp run(KALVO_EXECUTABLE, WEBDRIVER_EXECUTABLE, env_, root_.path());
  auto& kalvo = run.app();
  auto& web = run.web();
  auto logs = [&] { return "\n" + run.logs(); };
  ASSERT_TRUE(eventually(kWaitLimit, [&] { return kalvo.running() && web.start_session(); }))
      << logs();
  const std::string scenario = script(false);
  // Once the page has loaded: the shell started, or its welcome without an account.
  json installed;
  auto install = [&] {
    return eventually(kWaitLimit, [&] {
      installed =
          web.run("if (document.readyState !== 'complete' || !window.kalvoBridge) return false;" +
                  scenario + ";\nreturn !!window.kalvoSoak;");
      return installed == true;
    });
  };
  // Runs one task of the scenario to its end, asking in short waits so that no call to the driver
  // lasts long; answers the last progress seen.
  auto run_task = [&](const std::string& arguments) {
    json progress;
    if (web.run("return kalvoSoak.start(" + arguments + ");") != true)
      return progress;
    eventually(kBurstLimit, [&] {
      progress =
          web.run("kalvoSoak.waitForTask(5000).then(arguments[arguments.length - 1]);", true);
      return !kalvo.running() || (progress.is_object() && progress.value("done", false) == true);
    });
    return progress;
  };

  ASSERT_TRUE(install()) << installed.dump() << logs();
  const json prepared = run_task("'prepare'");
  ASSERT_TRUE(prepared.is_object() && prepared.value("value", json()) == true)
      << prepared.dump() << logs();
  // The page again, now with the account.
  web.session_call("POST", "/refresh", json::object());
  ASSERT_TRUE(install()) << installed.dump() << logs();

  const auto end = Clock::now() + soak_duration();
  json summary;
  for (int n = 1;; ++n) {
    const json progress = run_task("'burst', " + std::to_string(n));
    // A driver's error is an object too, without these members; the last report then stands.
    if (progress.is_object() && progress.value("summary", json()).is_object())
      summary = progress.at("summary");
    if (!kalvo.running() || !progress.is_object() || progress.value("done", false) != true)
      break;
    if (Clock::now() + kIdleGap >= end)
      break;
    // Idle: nothing is asked of the page. Over at once if the program dies.
    eventually(kIdleGap, [&] { return !kalvo.running(); });
    if (!kalvo.running())
      break;
  }

  if (!kalvo.running()) {
    const auto status = kalvo.wait_exit(1s);
    FAIL() << "the program ended during the soak, status " << (status ? *status : 0)
           << " (minus a signal's number when one ended it); last report " << summary.dump(2)
           << logs();
  }
  expect_a_clean_day(summary, logs());
  web.session_call("DELETE", "/window");
  const auto status = kalvo.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << logs();
  EXPECT_EQ(*status, 0) << logs();
  web.call("DELETE", "/session/x");
}

TEST_F(SoakTest, DrivingItself) {
  const auto script_file = root_.path() / "soak.js";
  std::ofstream(script_file) << script(true);
  const auto log = root_.path() / "soak-app.log";
  test_support::ChildProcess app({KALVO_SOAK_APP, script_file.string()}, env_, log);

  // The page reports on its title after each burst and closes the window once done. Its own
  // clock starts once it is set up, which a busy machine makes late, so the wait is not one
  // guess at the whole: it goes on while reports come, each within a burst's limit.
  constexpr std::string_view kRunning = "kalvo-soak running ";
  constexpr std::string_view kDone = "kalvo-soak done ";
  std::string output;
  std::size_t done_at = std::string::npos;
  std::size_t line_end = std::string::npos;
  const auto reports = [&] {
    std::size_t count = 0;
    for (auto at = output.find(kRunning); at != std::string::npos;
         at = output.find(kRunning, at + kRunning.size()))
      ++count;
    return count;
  };
  bool ended = false;
  // Only a page that never stops bursting meets this.
  const auto give_up = Clock::now() + 4 * soak_duration() + kBurstLimit;
  for (std::size_t seen = 0; Clock::now() < give_up;) {
    const bool moved = eventually(kBurstLimit, [&] {
      output = read_file(log);
      done_at = output.rfind(kDone);
      line_end = done_at == std::string::npos ? done_at : output.find('\n', done_at);
      ended = line_end != std::string::npos || !app.running();
      return ended || reports() > seen;
    });
    if (!moved || ended)
      break;
    seen = reports();
  }
  if (line_end == std::string::npos) {
    const auto status = app.running() ? std::nullopt : app.wait_exit(1s);
    FAIL() << (ended ? "the program ended during the soak, status " : "the page never finished")
           << (status ? std::to_string(*status) : "")
           << " (minus a signal's number when one ended it)\n"
           << output;
  }
  const json summary = json::parse(
      output.substr(done_at + kDone.size(), line_end - done_at - kDone.size()), nullptr, false);
  expect_a_clean_day(summary, "\n" + output);
  const auto status = app.wait_exit(kWaitLimit);
  ASSERT_TRUE(status) << output;
  EXPECT_EQ(*status, 0) << read_file(log);
}

} // namespace
} // namespace kalvo::desktop_test
