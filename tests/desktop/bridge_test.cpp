// The desktop layer in this process, on the real page under Xvfb, with a fake command handler:
// what the page sends reaches the handler unchanged, off the window's thread; every call gets
// exactly one answer; events reach the page's listeners as values; the run ends with its loop,
// while a command still runs, whose late answer is then dropped; a failed setup hook keeps the
// page from ever loading; the page's web context keeps the smallest cache.

#include "common/thread_pool.h"
#include "platform/app_context.h"
#include "platform/desktop.h"
#include "platform/ui_assets.h"
#include "platform/web_memory.h"
#include "tests/support/environment.h"
#include "tests/support/wait.h"
#include "webdriver.h"

#include <gtk/gtk.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace kalvo::platform {
namespace {

using namespace std::chrono_literals;
using desktop_test::eventually;
using desktop_test::kWaitLimit;
using desktop_test::TempDir;
using desktop_test::VirtualDisplay;
using desktop_test::WebDriverClient;
using nlohmann::json;

// One display for the whole suite: GTK opens it once per process and cannot lose it while the
// process lives, so the server is left to end when its last client, this process, goes.
class BridgeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    display_ = std::make_unique<VirtualDisplay>(root_->path() / "xvfb.log",
                                                VirtualDisplay::Lifetime::until_last_client);
    if (display_->name().empty())
      return;
    // GTK and WebKit read these in this process; the suite puts them back when it ends.
    env_ = std::make_unique<test_support::EnvironmentGuard>();
    for (const auto& [name, value] :
         desktop_test::desktop_environment(root_->path(), display_->name()))
      env_->set(name, value);
    env_->unset("WAYLAND_DISPLAY");
    env_->unset("WEBKIT_INSPECTOR_SERVER");
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    // WebKit opens its inspector server once per process, where the first web context asked
    // for it: every window of the suite is offered to WebDriver on this one port.
    inspector_port_ = desktop_test::free_port();
  }
  static void TearDownTestSuite() {
    env_.reset();
    display_.reset();
    root_.reset();
  }
  void SetUp() override {
    ASSERT_STRNE(WEBDRIVER_EXECUTABLE, "") << "WebKitWebDriver is missing: run ./scripts/setup";
    ASSERT_FALSE(display_->name().empty()) << "no Xvfb display (./scripts/setup installs xvfb): "
                                           << desktop_test::read_file(root_->path() / "xvfb.log");
    ASSERT_TRUE(gtk_ready_);
  }

  inline static std::unique_ptr<TempDir> root_;
  inline static std::unique_ptr<VirtualDisplay> display_;
  inline static std::unique_ptr<test_support::EnvironmentGuard> env_;
  inline static bool gtk_ready_ = false;
  inline static int inspector_port_ = 0;
};

// A text of `bytes` ASCII letters, the same on both sides of the bridge.
std::string pattern(std::size_t bytes) {
  std::string text(bytes, 'a');
  for (std::size_t i = 0; i < bytes; ++i)
    text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

// What the page reports of a long text: its length, its first and last twelve characters and a
// sum of its character codes; a short text comes whole.
constexpr const char* kDigestScript =
    "const digest = (text) => { if (typeof text !== 'string' || text.length <= 64) return text;"
    "  let sum = 0; for (let i = 0; i < text.length; ++i) sum = (sum + text.charCodeAt(i)) % 65521;"
    "  return [text.length, text.slice(0, 12), text.slice(-12), sum]; };";

json digest(const std::string& text) {
  if (text.size() <= 64)
    return text;
  unsigned sum = 0;
  for (unsigned char c : text)
    sum = (sum + c) % 65521;
  return json::array({text.size(), text.substr(0, 12), text.substr(text.size() - 12), sum});
}

// Commands of the fake handler.
struct FakeCommands {
  std::thread::id window_thread = std::this_thread::get_id();
  std::atomic<int> calls_on_window_thread = 0;
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  // The command left running when the window goes.
  test_support::Gate outliving_started;
  test_support::Gate outliving_released;
  // Set as soon as its wait at outliving_released ends, before it answers.
  std::atomic<bool> outliving_went_on = false;
  std::atomic<bool> outliving_done = false;

  bool serve(std::string_view name, std::string_view args, std::shared_ptr<WindowHandle> window,
             Responder respond) {
    if (std::this_thread::get_id() == window_thread)
      ++calls_on_window_thread;
    if (name == "echo_arguments") {
      respond({true, json{{"args", std::string(args)}}.dump()});
    } else if (name == "fail_with_text") {
      respond({false, "Falha \"x\"\nlinha ção </script> \\u0000"});
    } else if (name == "answer_twice") {
      respond({true, "1"});
      respond({true, "2"});
    } else if (name == "never_answer") {
      // The responder is dropped here, unanswered.
    } else if (name == "throw_error") {
      throw std::runtime_error("boom");
    } else if (name == "emit_progress") {
      window->emit_event("rule-run-progress", std::string(args));
      respond({true, "null"});
    } else if (name == "wait_for_release") {
      std::unique_lock lock(mutex);
      bool ok = released_changed.wait_for(lock, kWaitLimit, [this] { return released; });
      respond({true, ok ? "true" : "false"});
    } else if (name == "release") {
      {
        std::lock_guard lock(mutex);
        released = true;
      }
      released_changed.notify_all();
      respond({true, "null"});
    } else if (name == "show_window") {
      window->show_main_window();
      respond({true, "null"});
    } else if (name == "outlive_window") {
      outliving_started.open();
      outliving_released.wait(kWaitLimit);
      outliving_went_on = true;
      window->emit_event("rule-run-progress", "{}");
      respond({true, "null"});
      outliving_done = true;
    } else if (name == "reply_of") {
      // {"bytes": N, "ok": B}: ok answers a JSON string of N bytes in all, quotes included; an
      // error answers a text of N bytes.
      const auto request = json::parse(args);
      const auto bytes = request["bytes"].get<std::size_t>();
      const bool ok = request["ok"].get<bool>();
      respond({ok, ok ? "\"" + pattern(bytes - 2) + "\"" : pattern(bytes)});
    } else if (name == "invalid_utf8") {
      const bool ok = json::parse(args)["ok"].get<bool>();
      const std::string text = "caf\xC3\xA9 \xFF \xC3( fim";
      respond({ok, ok ? "\"" + text + "\"" : text});
    } else if (name == "emit_many") {
      const auto count = json::parse(args)["count"].get<int>();
      for (int i = 0; i < count; ++i)
        window->emit_event("rule-run-progress", json{{"n", i}}.dump());
      respond({true, "null"});
    } else if (name == "hold") {
      std::lock_guard lock(mutex);
      held.emplace_back(std::string(args), std::move(respond));
      held_changed.notify_all();
    } else if (name == "release_held") {
      // {"count": N}: once N calls are held, answers each with its own arguments, in an order
      // of its own.
      const auto count = json::parse(args)["count"].get<std::size_t>();
      std::vector<std::pair<std::string, Responder>> answering;
      {
        std::unique_lock lock(mutex);
        held_changed.wait_for(lock, kWaitLimit, [&] { return held.size() >= count; });
        answering.swap(held);
      }
      std::shuffle(answering.begin(), answering.end(), std::mt19937(7));
      for (auto& [held_args, held_respond] : answering)
        held_respond({true, json{{"args", held_args}}.dump()});
      respond({true, std::to_string(answering.size())});
    } else {
      return false;
    }
    return true;
  }

  // The calls "hold" keeps unanswered: their arguments and responders.
  std::condition_variable held_changed;
  std::vector<std::pair<std::string, Responder>> held;
};

TEST_F(BridgeTest, CarriesRequestsAnswersAndEventsBetweenPageAndCommands) {
  const int inspector_port = inspector_port_;
  const int driver_port = desktop_test::free_port();
  test_support::EnvironmentGuard inspector_env;
  inspector_env.set("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector_port));
  desktop_test::ChildProcess driver({WEBDRIVER_EXECUTABLE, "--port=" + std::to_string(driver_port),
                                     "--target=127.0.0.1:" + std::to_string(inspector_port)},
                                    desktop_test::environment_with({}),
                                    root_->path() / "driver.log");

  FakeCommands commands;
  // After `commands`, which its jobs use: joined before they go.
  common::ThreadPool workers(8, common::ThreadPool::AtShutdown::drop_queued);
  const auto context = build_app_context(embedded_ui_assets());
  int setup_calls = 0;
  std::vector<std::pair<std::string, json>> results;

  // The page is driven from this thread while the window's loop runs on the test's main thread.
  std::thread page([&] {
    WebDriverClient web(driver_port);
    auto run = [&](const char* label, const std::string& script) {
      results.emplace_back(label,
                           web.run("const done = arguments[arguments.length - 1];" + script, true));
    };
    if (eventually(kWaitLimit, [&] { return web.start_session(); }) &&
        eventually(kWaitLimit, [&] { return web.run("return !!window.kalvoBridge;") == true; })) {
      auto settle = std::string(".then((v) => done(['ok', v]), (e) => done([typeof e, e]));");
      run("arguments", "Promise.all([kalvoBridge.invoke('echo_arguments', { request: { a: [1, "
                       "'ç'], b: null } }), kalvoBridge.invoke('echo_arguments')])" +
                           settle);
      run("error text", "kalvoBridge.invoke('fail_with_text')" + settle);
      run("answered twice",
          "kalvoBridge.invoke('answer_twice').then((first) =>"
          "  kalvoBridge.invoke('echo_arguments').then(() => done(['ok', first])),"
          "  (e) => done([typeof e, e]));");
      run("never answered", "kalvoBridge.invoke('never_answer')" + settle);
      run("thrown", "kalvoBridge.invoke('throw_error')" + settle);
      run("unknown", "kalvoBridge.invoke('Echo_arguments')" + settle);
      run("event", "const payload = { runId: 'r\"1', processed: 3, note: '</script>ç' };"
                   "const got = [];"
                   "kalvoBridge.listen('rule-run-progress', (value) => {"
                   "  got.push(value);"
                   "  if (got.length === 1) done(['ok', [got[0], JSON.stringify(got[0]) ==="
                   "    JSON.stringify(payload)]]);"
                   "}).then(() => kalvoBridge.invoke('emit_progress', payload));");
      run("unlisten", "kalvoBridge.listen('rule-run-progress', () => done(['heard'])).then("
                      "  (stop) => { stop(); return kalvoBridge.invoke('emit_progress', {}); })"
                      "  .then(() => kalvoBridge.invoke('echo_arguments'))"
                      "  .then(() => kalvoBridge.invoke('echo_arguments'))"
                      "  .then(() => done(['ok', 'silent']));");
      run("blocked command", "const waiting = kalvoBridge.invoke('wait_for_release');"
                             "kalvoBridge.invoke('release').then(() => waiting)" +
                                 settle);
      run("window operations",
          "Promise.all([kalvoBridge.window.show(), kalvoBridge.window.unminimize(),"
          "  kalvoBridge.window.setFocus(), kalvoBridge.window.requestUserAttention('critical'),"
          "  kalvoBridge.window.requestUserAttention(null), kalvoBridge.invoke('show_window')])" +
              settle);
      run("left running", "kalvoBridge.invoke('outlive_window'); done(['ok', 'sent']);");
      run("frozen bridge", "window.kalvoBridge = null; done(['ok', typeof window.kalvoBridge]);");
      commands.outliving_started.wait(kWaitLimit);
    }
    // Whatever happened above, the loop must end. (Closing the window through the driver would
    // leave it waiting for an answer from this very process, which is busy tearing down.)
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });

  auto status = run_desktop(
      context,
      [&] {
        ++setup_calls;
        return Result<void>{};
      },
      [&](std::string_view name, std::string_view args, std::shared_ptr<WindowHandle> window,
          Responder respond) { return commands.serve(name, args, std::move(window), respond); },
      workers,
      DesktopOptions{.allow_automation = true,
                     .downloads_folder = {},
                     .test_page_script = {},
                     .first_instance = {}});
  // The command left running is let go only below, after the return: a run that waited for it
  // would have returned only once its wait had run out.
  const bool went_on_before_the_return = commands.outliving_went_on.load();
  page.join();
  inspector_env.unset("WEBKIT_INSPECTOR_SERVER");

  // The run ended with its loop while a command still ran (waiting for it is the caller's
  // decision); once let go, the command answers and emits for a window that is gone, and both are
  // dropped when the loop's queue is served.
  EXPECT_FALSE(went_on_before_the_return) << "the run waited for the commands still running";
  EXPECT_FALSE(commands.outliving_done.load());
  commands.outliving_released.open();
  EXPECT_TRUE(workers.wait_idle(kWaitLimit));
  EXPECT_TRUE(commands.outliving_done.load());
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }

  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(setup_calls, 1);
  EXPECT_EQ(commands.calls_on_window_thread.load(), 0);

  const std::vector<std::pair<std::string, json>> expected = {
      {"arguments",
       json::array({"ok", json::array({json{{"args", R"({"request":{"a":[1,"ç"],"b":null}})"}},
                                       json{{"args", "{}"}}})})},
      {"error text", json::array({"string", "Falha \"x\"\nlinha ção </script> \\u0000"})},
      {"answered twice", json::array({"ok", 1})},
      {"never answered", json::array({"string", "Command never_answer ended without a reply"})},
      {"thrown", json::array({"string", "Command throw_error ended without a reply"})},
      {"unknown", json::array({"string", "Command Echo_arguments not found"})},
      {"event",
       json::array(
           {"ok", json::array(
                      {json{{"runId", "r\"1"}, {"processed", 3}, {"note", "</script>ç"}}, true})})},
      {"unlisten", json::array({"ok", "silent"})},
      {"blocked command", json::array({"ok", true})},
      {"window operations",
       json::array({"ok", json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})})},
      {"left running", json::array({"ok", "sent"})},
      {"frozen bridge", json::array({"ok", "object"})},
  };
  ASSERT_EQ(results.size(), expected.size())
      << desktop_test::read_file(root_->path() / "driver.log");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i].first, expected[i].first);
    EXPECT_EQ(results[i].second, expected[i].second) << expected[i].first;
  }
}

// Longer than the ten idle seconds after which WebKit drops its shared script context.
constexpr std::chrono::milliseconds kIdleGap = 12s;

// Gives the page's bridge every kind of answer and company a call may have: replies of any size
// and of bytes that are no UTF-8, a thousand calls answered at once out of order, answers
// arriving for a page that has been loaded again, events while it loads, and calls on either
// side of an idle gap. Each call must get its own reply, and the window must live through it.
TEST_F(BridgeTest, EveryCallGetsItsOwnReplyWhateverItsSizeItsCompanyOrItsPage) {
  const int driver_port = desktop_test::free_port();
  test_support::EnvironmentGuard inspector_env;
  inspector_env.set("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector_port_));
  desktop_test::ChildProcess driver({WEBDRIVER_EXECUTABLE, "--port=" + std::to_string(driver_port),
                                     "--target=127.0.0.1:" + std::to_string(inspector_port_)},
                                    desktop_test::environment_with({}),
                                    root_->path() / "tables-driver.log");

  FakeCommands commands;
  common::ThreadPool workers(8, common::ThreadPool::AtShutdown::drop_queued);
  const auto context = build_app_context(embedded_ui_assets());
  std::vector<std::pair<std::string, json>> results;

  struct ReplyCase {
    std::string name;
    std::string command;
    json args;
    json expected;
  };
  const std::string mangled = "café \xEF\xBF\xBD \xEF\xBF\xBD( fim";
  const std::vector<ReplyCase> replies = {
      {"empty error text", "reply_of", {{"bytes", 0}, {"ok", false}}, json::array({"string", ""})},
      {"1 MiB reply",
       "reply_of",
       {{"bytes", 1 << 20}, {"ok", true}},
       json::array({"ok", digest(pattern((1 << 20) - 2))})},
      {"16 MiB reply",
       "reply_of",
       {{"bytes", 16 << 20}, {"ok", true}},
       json::array({"ok", digest(pattern((16 << 20) - 2))})},
      {"16 MiB error text",
       "reply_of",
       {{"bytes", 16 << 20}, {"ok", false}},
       json::array({"string", digest(pattern(16 << 20))})},
      {"reply of invalid UTF-8", "invalid_utf8", {{"ok", true}}, json::array({"ok", mangled})},
      {"error text of invalid UTF-8",
       "invalid_utf8",
       {{"ok", false}},
       json::array({"string", mangled})},
  };

  // A call that settles within the wait bound answers ["ok", value] or ["error", text], one that
  // does not ["missing"]. A burst counts its calls whose answer is their own, "undefined", none
  // or anything else.
  const auto wait_ms = std::chrono::milliseconds(kWaitLimit).count();
  const std::string helpers =
      std::string(kDigestScript) +
      "const settle = (call) => Promise.race([call.then((v) => ['ok', v], (e) => ['error', "
      "  String(e)]), new Promise((r) => setTimeout(() => r(['missing']), " +
      std::to_string(wait_ms) +
      "))]);"
      "const tally = (outcomes, own) => { const t = { own: 0, undefined: 0, missing: 0, other: 0 };"
      "  outcomes.forEach((o, i) => { if (o[0] === 'missing') t.missing++;"
      "    else if (o[0] === 'ok' && own(o[1], i)) t.own++;"
      "    else if (String(o[1]).includes('undefined')) t.undefined++; else t.other++; });"
      "  return t; };";
  auto tally_of = [](int own) {
    return json{{"own", own}, {"undefined", 0}, {"missing", 0}, {"other", 0}};
  };

  std::thread page([&] {
    WebDriverClient web(driver_port);
    auto bridge_ready = [&] {
      return eventually(kWaitLimit,
                        [&] { return web.run("return !!window.kalvoBridge;") == true; });
    };
    auto run = [&](const std::string& label, const std::string& script) {
      results.emplace_back(
          label, web.run(helpers + "const done = arguments[arguments.length - 1];" + script, true));
    };
    auto held = [&] {
      std::lock_guard lock(commands.mutex);
      return commands.held.size();
    };
    if (eventually(kWaitLimit, [&] { return web.start_session(); }) && bridge_ready()) {
      web.session_call("POST", "/timeouts", json{{"script", wait_ms}});
      // Rounds of five bursts of calls, with idle gaps between the rounds, each longer than
      // WebKit keeps its shared script context; the page itself waits out the gap. First, on the
      // page's first load, as a user's day begins.
      for (int round = 0; round < 4; ++round) {
        const std::string n = std::to_string(round);
        run("round " + n,
            "const pause = (ms) => new Promise((r) => setTimeout(r, ms));"
            "(async () => { await pause(" +
                std::to_string(round > 0 ? kIdleGap.count() : 0) +
                "); const outcomes = [];"
                "  for (let b = 0; b < 5; ++b) { const calls = [];"
                "    for (let i = 0; i < 200; ++i)"
                "      calls.push(settle(kalvoBridge.invoke('echo_arguments', { round: " +
                n +
                ", i: b * 200 + i })));"
                "    outcomes.push(...await Promise.all(calls)); await pause(200); }"
                "  done(tally(outcomes, (v, i) => v.args === JSON.stringify({ round: " +
                n + ", i })));})();");
      }

      for (const auto& reply : replies)
        run(reply.name, "kalvoBridge.invoke('" + reply.command + "', " + reply.args.dump() +
                            ").then((v) => done(['ok', digest(v)]), (e) => done([typeof e, "
                            "digest(e)]));");

      run("1000 calls in flight",
          "const calls = [];"
          "for (let i = 0; i < 1000; ++i) calls.push(settle(kalvoBridge.invoke('hold', { i })));"
          "kalvoBridge.invoke('release_held', { count: 1000 }).then((released) =>"
          "  Promise.all(calls).then((outcomes) => done([released,"
          "    tally(outcomes, (v, i) => v.args === JSON.stringify({ i }))])));");

      // An answer owed to the page before it was loaded again goes nowhere; the new page's
      // calls, answered in the same batch, each get their own. Both pages are fresh, so the
      // new page's requests are numbered as the old one's were.
      web.session_call("POST", "/refresh", json::object());
      bridge_ready();
      run("held across a reload", "kalvoBridge.invoke('hold', { page: 'old' }); done('sent');");
      eventually(kWaitLimit, [&] { return held() == 1; });
      web.session_call("POST", "/refresh", json::object());
      if (bridge_ready()) {
        run("answered after the reload",
            "const calls = [];"
            "for (let i = 0; i < 20; ++i) calls.push(settle(kalvoBridge.invoke('hold', { i })));"
            "kalvoBridge.invoke('release_held', { count: 21 }).then((released) =>"
            "  Promise.all(calls).then((outcomes) => done([released,"
            "    tally(outcomes, (v, i) => v.args === JSON.stringify({ i }))])));");
      }

      // Events keep coming while the page loads, twice over; the loaded page hears its own.
      for (int load = 0; load < 2; ++load) {
        web.run("kalvoBridge.invoke('emit_many', { count: 3000 }); return true;");
        web.session_call("POST", "/refresh", json::object());
        bridge_ready();
      }
      run("event after the loads",
          "kalvoBridge.listen('rule-run-progress', (value) => { if (value.runId === 'r2')"
          "  done(['ok', value]); }).then(() => kalvoBridge.invoke('emit_progress', { runId: 'r2' "
          "}));");
    }
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });

  auto status = run_desktop(
      context, [] { return Result<void>{}; },
      [&](std::string_view name, std::string_view args, std::shared_ptr<WindowHandle> window,
          Responder respond) { return commands.serve(name, args, std::move(window), respond); },
      workers,
      DesktopOptions{.allow_automation = true,
                     .downloads_folder = {},
                     .test_page_script = {},
                     .first_instance = {}});
  page.join();
  inspector_env.unset("WEBKIT_INSPECTOR_SERVER");
  EXPECT_TRUE(workers.wait_idle(kWaitLimit));
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);

  std::vector<std::pair<std::string, json>> expected;
  for (int round = 0; round < 4; ++round)
    expected.emplace_back("round " + std::to_string(round), tally_of(1000));
  for (const auto& reply : replies)
    expected.emplace_back(reply.name, reply.expected);
  expected.emplace_back("1000 calls in flight", json::array({1000, tally_of(1000)}));
  expected.emplace_back("held across a reload", "sent");
  expected.emplace_back("answered after the reload", json::array({21, tally_of(20)}));
  expected.emplace_back("event after the loads", json::array({"ok", {{"runId", "r2"}}}));
  ASSERT_EQ(results.size(), expected.size())
      << desktop_test::read_file(root_->path() / "tables-driver.log");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i].first, expected[i].first);
    EXPECT_EQ(results[i].second, expected[i].second) << expected[i].first;
  }
}

TEST_F(BridgeTest, AFailedSetupEndsTheRunBeforeThePageLoads) {
  std::atomic<int> commands = 0;
  common::ThreadPool workers(1, common::ThreadPool::AtShutdown::drop_queued);
  auto status = run_desktop(
      build_app_context(embedded_ui_assets()),
      [] { return Result<void>(fail("Falha ao preparar /tmp/k: X")); },
      [&](std::string_view, std::string_view, std::shared_ptr<WindowHandle>, Responder) {
        ++commands;
        return false;
      },
      workers, DesktopOptions{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Falha ao preparar /tmp/k: X");
  EXPECT_EQ(commands.load(), 0);
}

// The page never navigates away: no page cache of pages left, no memory cache of other sites.
TEST_F(BridgeTest, ThePageContextKeepsTheSmallestCache) {
  const GObjectPtr<WebKitWebContext> context = new_page_web_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(webkit_web_context_get_cache_model(context.get()), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

} // namespace
} // namespace kalvo::platform
