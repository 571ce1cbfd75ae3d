// The desktop layer in this process, on the real page under Xvfb, with a fake command handler:
// what the page sends reaches the handler unchanged, off the window's thread; every call gets
// exactly one answer; events reach the page's listeners as values; the run ends with its loop,
// while a command still runs, whose late answer is then dropped; a failed setup hook keeps the
// page from ever loading.

#include "common/thread_pool.h"
#include "platform/app_context.h"
#include "platform/desktop.h"
#include "platform/ui_assets.h"
#include "tests/support/environment.h"
#include "tests/support/wait.h"
#include "webdriver.h"

#include <gtk/gtk.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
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
};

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
      window->emit_event("rule-run-progress", "{}");
      respond({true, "null"});
      outliving_done = true;
    } else {
      return false;
    }
    return true;
  }
};

TEST_F(BridgeTest, CarriesRequestsAnswersAndEventsBetweenPageAndCommands) {
  const int inspector_port = desktop_test::free_port();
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
  std::chrono::steady_clock::time_point loop_ended_at;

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
        [](gpointer ended_at) -> gboolean {
          *static_cast<std::chrono::steady_clock::time_point*>(ended_at) =
              std::chrono::steady_clock::now();
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &loop_ended_at);
  });

  auto status = run_desktop(
      context,
      [&] {
        ++setup_calls;
        return Result<void>{};
      },
      [&](std::string_view name, std::string_view args, std::shared_ptr<WindowHandle> window,
          Responder respond) { return commands.serve(name, args, std::move(window), respond); },
      workers, DesktopOptions{.allow_automation = true, .downloads_folder = {}});
  const auto returned_after = std::chrono::steady_clock::now() - loop_ended_at;
  page.join();
  inspector_env.unset("WEBKIT_INSPECTOR_SERVER");

  // The run ended with its loop while a command still ran (waiting for it is the caller's
  // decision); once let go, the command answers and emits for a window that is gone, and both are
  // dropped when the loop's queue is served.
  EXPECT_LT(returned_after, 1s) << "the run waited for the commands still running";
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

} // namespace
} // namespace kalvo::platform
