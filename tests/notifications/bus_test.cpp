// New-mail notifications end to end: the command layer, the real libnotify driven on a GLib main
// loop thread, and a notification server on the test's private session bus.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "platform/libnotify_notifier.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/glib_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using test_support::FakeNotificationServer;
using test_support::ReceivedNotification;

// The failure tests compare only this beginning of the reply, because the rest is the bus's own
// text and can vary.
constexpr std::string_view kFailurePrefix =
    "Não foi possível enviar a notificação da área de trabalho: ";

class BusTest : public ::testing::Test {
protected:
  // Turns the callback of dispatch into a blocking call: the callback fills a promise and the
  // caller waits on its future. `request` is pasted in unquoted, so it must itself be a JSON
  // object. If no answer comes within 40 seconds, the result is a failed reply reading "no reply",
  // so a lost callback fails the test instead of hanging it.
  CommandReply notify(const std::string& request, std::shared_ptr<AppHandle> app) {
    std::promise<CommandReply> answer;
    auto answered = answer.get_future();
    EXPECT_TRUE(layer_.dispatch("show_mail_notification", R"({"request":)" + request + "}",
                                std::move(app),
                                [&](CommandReply reply) { answer.set_value(std::move(reply)); }));
    return answered.wait_for(40s) == std::future_status::ready ? answered.get()
                                                               : CommandReply{false, "no reply"};
  }

  // Call this before notify: the fixture starts no server by itself, and a test without one gets
  // the failure reply. The capabilities chosen here are what the server announces, and the
  // expected body text depends on them.
  std::unique_ptr<FakeNotificationServer> start_server(std::vector<std::string> capabilities) {
    return std::make_unique<FakeNotificationServer>(capabilities, logs_.path() / "server.log");
  }

  test_support::TempDir logs_;
  // The order of these members matters. The notifier is built on the loop's context, services_
  // holds a pointer to the notifier, and the layer is built from services_. Destruction runs
  // backwards, so the layer goes first and the loop thread outlives the notifier.
  test_support::GlibLoopThread loop_;
  platform::LibnotifyNotifier notifier_{"Kalvo", "br.com.velto.kalvo", loop_.context()};
  testing::FakeServices fakes_;
  const AppServices services_ = testing::with_overrides(fakes_.services, {.notifier = &notifier_});
  CommandLayer layer_{services_};
};

// The tests compare this text exactly, so the order of the JSON keys counts. Doubled braces are
// fmt's escape for a single one: payload("open", "m-1") gives mail-notification-action
// {"action":"open","accountId":"acc-1","messageId":"m-1","folderId":"inbox"}.
std::string payload(std::string_view action, std::string_view message_id) {
  return fmt::format(R"(mail-notification-action {{"action":"{}","accountId":"acc-1",)"
                     R"("messageId":"{}","folderId":"inbox"}})",
                     action, message_id);
}

TEST_F(BusTest, NotifyCarriesTheTextsActionsHintsAndTimeLimit) {
  auto server = start_server({"actions", "body", "sound"});
  // In these raw strings \n stays a backslash and an n until the JSON parser turns it into a line
  // break. The request therefore covers outer blanks in the sender, which are trimmed, and a line
  // break plus a space inside the subject, which become one space.
  const CommandReply reply =
      notify(R"({"from":"  Ana <ana@example.com> & 'Bia' ","subject":"Reunião\n amanhã <b>",)"
             R"("preview":"Pauta & horário","accountId":"acc-1","messageId":"m-1"})",
             std::make_shared<test_support::EventRecorder>());
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "true");

  const auto got = server->wait_for(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  const ReceivedNotification& n = got[0];
  EXPECT_EQ(n.app_name, "Kalvo");
  EXPECT_EQ(n.summary, "Ana <ana@example.com> & 'Bia'");
  // This server reads no markup: the body is the plain text.
  EXPECT_EQ(n.body, "Reunião amanhã <b>\nPauta & horário");
  // The list is flat, each key followed by its label. The key "default" stands for a click on the
  // notification's body.
  EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Abrir", "delete", "Excluir", "flag",
                                                 "Sinalizador", "ignore", "Ignorar"}));
  EXPECT_EQ(n.hints.at("sound-name"), "message-new-email");
  EXPECT_EQ(n.hints.at("category"), "email.arrived");
  EXPECT_EQ(n.hints.at("desktop-entry"), "br.com.velto.kalvo");
  // The time limit is in milliseconds, so this is 25 seconds.
  EXPECT_EQ(n.expire_timeout, 25000);
}

TEST_F(BusTest, EscapesTheBodyOnlyForAServerThatReadsMarkup) {
  auto server = start_server({"actions", "body", "body-markup"});
  // Each character must be escaped exactly once: were & replaced after <, the subject would arrive
  // as &amp;lt;b&amp;gt;. The null application also shows that a notification can be sent without
  // one.
  ASSERT_TRUE(
      notify(R"({"from":"<i>Ana</i> & Bia","subject":"<b>Oi</b>","preview":"a < b & c"})", nullptr)
          .ok);
  const auto got = server->wait_for(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "<i>Ana</i> & Bia") << "the summary is plain text on every server";
  EXPECT_EQ(got[0].body, "&lt;b&gt;Oi&lt;/b&gt;\na &lt; b &amp; c");
}

TEST_F(BusTest, EachActionReachesThePageAndOnlyOpenBringsTheWindowForward) {
  auto server = start_server({"actions", "body"});
  struct Case {
    const char* invoked;
    std::string action;
  };
  // The first value is the key the server sends back, the second the action the page is told. They
  // differ only for the body click, where "default" becomes "open".
  const std::vector<Case> cases = {
      {"delete", "delete"},
      {"flag", "flag"},
      {"ignore", "ignore"},
      {"default", "open"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A fresh recorder for each round starts with an empty call list, so the whole list can be
    // compared below.
    auto app = std::make_shared<test_support::EventRecorder>();
    const std::string message_id = fmt::format("m-{}", i);
    // The folder is a single blank here, yet payload() expects "inbox": a blank folderId falls
    // back to the same value as a missing one.
    ASSERT_TRUE(notify(fmt::format(R"({{"from":"Ana","subject":"Oi","accountId":"acc-1",)"
                                   R"("messageId":"{}","folderId":" "}})",
                                   message_id),
                       app)
                    .ok)
        << c.invoked;
    // The server lives through all rounds and its count is cumulative, so round i waits for i + 1
    // notifications and the newest is the last.
    const auto got = server->wait_for(i + 1, 10s);
    ASSERT_EQ(got.size(), i + 1) << c.invoked;
    server->invoke_action(got.back().id, c.invoked);
    // Waits for the page event itself, not just for a first call: "open" records show_main_window
    // before it, and stopping there would compare half a list.
    ASSERT_TRUE(test_support::eventually(10s, [&] {
      const auto calls = app->calls();
      return !calls.empty() && calls.back().starts_with("mail-notification-action");
    })) << c.invoked;
    std::vector<std::string> expected;
    if (c.action == "open")
      expected.push_back("show_main_window");
    expected.push_back(payload(c.action, message_id));
    EXPECT_EQ(app->calls(), expected) << c.invoked;
  }
}

TEST_F(BusTest, AnActionTheNotificationDoesNotHaveNeverReachesThePage) {
  auto server = start_server({"actions", "body"});
  auto app = std::make_shared<test_support::EventRecorder>();
  ASSERT_TRUE(
      notify(R"({"from":"Ana","subject":"Oi","accountId":"acc-1","messageId":"m-1"})", app).ok);
  const auto got = server->wait_for(1, 10s);
  ASSERT_EQ(got.size(), 1u);
  // libnotify drops a key it was not given; the body click that follows is the only answer.
  server->invoke_action(got[0].id, "Delete");
  // Were "Delete" passed on, its event would take a place in the list and the exact comparison
  // below would fail. Waiting for the two calls of this click also gives the first signal time to
  // arrive, which a bare check for an empty list would not.
  server->invoke_action(got[0].id, "default");
  ASSERT_TRUE(test_support::eventually(10s, [&] { return app->calls().size() >= 2; }));
  EXPECT_EQ(app->calls(), (std::vector<std::string>{"show_main_window", payload("open", "m-1")}));
}

TEST_F(BusTest, ClosingANotificationFreesItsContextAndOnlyItsOwn) {
  auto server = start_server({"actions", "body"});
  // Each live notification holds one reference to the application through its context.
  auto app = std::make_shared<test_support::EventRecorder>();
  ASSERT_TRUE(notify(R"({"from":"Ana","subject":"Um","messageId":"m-1"})", app).ok);
  ASSERT_TRUE(notify(R"({"from":"Ana","subject":"Dois","messageId":"m-2"})", app).ok);
  const auto got = server->wait_for(2, 10s);
  ASSERT_EQ(got.size(), 2u);
  // Three owners: this test and the two live notifications. The count is read without polling, so
  // nothing else may hold the application once notify has returned.
  EXPECT_EQ(app.use_count(), 3);

  server->close(got[0].id);
  // The closing is handled on the loop thread, hence the polling. The count must go from 3 to 2
  // here, and to 1 once the second notification is closed.
  EXPECT_TRUE(test_support::eventually(10s, [&] { return app.use_count() == 2; }))
      << app.use_count();
  // The other one still answers.
  server->invoke_action(got[1].id, "flag");
  EXPECT_TRUE(test_support::eventually(10s, [&] { return app->calls().size() == 1; }));
  server->close(got[1].id);
  EXPECT_TRUE(test_support::eventually(10s, [&] { return app.use_count() == 1; }))
      << app.use_count();
  // payload() does not fit here because the requests carry no accountId, which arrives as an
  // unquoted null. The missing folderId becomes "inbox".
  EXPECT_EQ(app->calls(), (std::vector<std::string>{
                              R"(mail-notification-action {"action":"flag","accountId":null,)"
                              R"("messageId":"m-2","folderId":"inbox"})"}));
}

TEST_F(BusTest, TwoCommandsNotifyingAtOnceGetAContextEach) {
  auto server = start_server({"actions", "body"});
  auto first = std::make_shared<test_support::EventRecorder>();
  auto second = std::make_shared<test_support::EventRecorder>();
  // Each thread blocks in its own notify call with its own promise, so the two requests can
  // overlap in the layer and the notifier.
  auto one = std::async(std::launch::async, [&] {
    return notify(R"({"from":"Ana","subject":"A","accountId":"acc-1","messageId":"m-a"})", first);
  });
  auto two = std::async(std::launch::async, [&] {
    return notify(R"({"from":"Bia","subject":"B","accountId":"acc-1","messageId":"m-b"})", second);
  });
  ASSERT_TRUE(one.get().ok);
  ASSERT_TRUE(two.get().ok);
  // Either request may reach the server first, so the test does not rely on the order: it invokes
  // the same action on both and tells them apart by the message id each recorder receives.
  const auto got = server->wait_for(2, 10s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].id, got[1].id);
  for (const auto& n : got)
    server->invoke_action(n.id, "ignore");
  ASSERT_TRUE(test_support::eventually(
      10s, [&] { return first->calls().size() == 1 && second->calls().size() == 1; }));
  EXPECT_EQ(first->calls(), std::vector<std::string>{payload("ignore", "m-a")});
  EXPECT_EQ(second->calls(), std::vector<std::string>{payload("ignore", "m-b")});
}

TEST_F(BusTest, NoServerOnTheBusIsAFailureWithTheBusText) {
  // The session bus is running but no server was started, so the name
  // org.freedesktop.Notifications has no owner, and the error has to mention it.
  const CommandReply reply = notify(R"({"from":"Ana","subject":"Oi"})", nullptr);
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(reply.body.starts_with(kFailurePrefix)) << reply.body;
  EXPECT_NE(reply.body.find("org.freedesktop.Notifications"), std::string::npos) << reply.body;
}

// Run without a bus: DBUS_SESSION_BUS_ADDRESS names a socket that does not exist.
TEST(NoSessionBus, IsAFailureWithTheBusText) {
  test_support::GlibLoopThread loop;
  platform::LibnotifyNotifier notifier("Kalvo", "br.com.velto.kalvo", loop.context());
  testing::FakeServices fakes;
  const AppServices services = testing::with_overrides(fakes.services, {.notifier = &notifier});
  CommandLayer layer(services);
  std::optional<CommandReply> reply;
  ASSERT_TRUE(layer.dispatch("show_mail_notification", R"({"request":{"from":"a","subject":"b"}})",
                             nullptr, [&](CommandReply r) { reply = std::move(r); }));
  // The reply is read without any wait, so this also requires the failure to be answered before
  // dispatch returns.
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  ASSERT_TRUE(reply->body.starts_with(kFailurePrefix)) << reply->body;
  EXPECT_GT(reply->body.size(), kFailurePrefix.size()) << "the bus's own text is missing";
}

} // namespace
} // namespace kalvo::lib
