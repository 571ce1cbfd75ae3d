// Start-up and shutdown without a window: the setup hook's texts, the context thread, the one-line
// answer when there is no display, and the one grace the commands still running get once the
// window is gone.

#include "common/thread_pool.h"
#include "lib/command_table.h"
#include "lib/run.h"
#include "lib/testing/fake_services.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <string>

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TempDir;

// Each row gives setup_app a storage whose prepare step answers with that row's result. A failure
// must come back as "Falha ao preparar", the folder's text and the lower error, joined by ": ".
// The third row's error ends in a newline and so does its expected text, so trimming or rewording
// the lower layer's message fails the test.
TEST(SetupApp, PassesThePreparationOnOrNamesTheFolder) {
  struct Case {
    const char* name;
    Result<void> prepared;
    const char* expected; // null: success
  };
  const Case cases[] = {
      {"prepared", Result<void>{}, nullptr},
      {"failed", fail("X"), "Falha ao preparar /home/a/.local/share/Kalvo: X"},
      {"lower layer text kept as it is",
       fail("Falha ao ler \"settings.json\": expected value at line 1 column 1\n"),
       "Falha ao preparar /home/a/.local/share/Kalvo: Falha ao ler \"settings.json\": expected "
       "value at line 1 column 1\n"},
  };
  for (const auto& c : cases) {
    // Counted anew for each row, so that a set-up that skips the preparation or repeats it after a
    // failure is caught.
    int calls = 0;
    AppStorage storage{
        .prepare =
            [&] {
              ++calls;
              return c.prepared;
            },
        .data_dir_text = [] { return std::string("/home/a/.local/share/Kalvo"); },
    };
    auto result = setup_app(storage);
    EXPECT_EQ(calls, 1) << c.name;
    if (!c.expected) {
      EXPECT_TRUE(result) << c.name;
    } else {
      // The assertion leaves the test on an unexpected success, before error() is read from a
      // result that holds none.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.expected) << c.name;
    }
  }
}

// The body writes to this function's locals without a lock, so the checks after the call rely on
// run_on_thread_with_stack returning only once the body has finished.
TEST(ContextThread, RunsTheBodyOnANamedThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_thread_with_stack(8 * 1024 * 1024, "app-context", [&] {
    pthread_attr_t attributes;
    // Inside the lambda a failed assertion returns from the lambda alone. The stack size then
    // stays 0, and the size check further down fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  // At least, not exactly: the system may give a thread more stack than was asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "app-context");

  // A stack below the system's minimum cannot be set: the system's own text comes back.
  bool body_ran = false;
  auto refused = run_on_thread_with_stack(1, "app-context", [&] { body_ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument");
  EXPECT_FALSE(body_ran);
}

// The asynchronous command of the shutdown tests: runs until the test lets it go.
test_support::Gate* held_back_until = nullptr;
// held_back_until must point to a live gate before this command is dispatched. The 10 s limit lets
// the command end even when a test stops before it opens the gate.
Result<std::string> held_back(const CommandItem&, CommandContext&) {
  held_back_until->wait(10s);
  return std::string("null");
}
constexpr auto kHeldBackTable = std::to_array<CommandEntry>({
    async_command("async_held_back", held_back, "x: "),
});

// The asynchronous command is started by a task in the window's pool, so it may not exist yet when
// the wait begins. Waiting for the asynchronous commands first could find none and end too early;
// the window's tasks have to finish before those are counted as done.
TEST(Shutdown, WaitsForTheWindowsCommandsAndTheAsynchronousOnesTheyStarted) {
  // Declared first and so destroyed last, after the pool and the command layer that may still use
  // it through the pointer.
  test_support::Gate async_let_go;
  held_back_until = &async_let_go;
  testing::FakeServices fakes;
  CommandLayer commands(fakes.services, kHeldBackTable);
  common::ThreadPool window(1, common::ThreadPool::AtShutdown::drop_queued);
  // Atomic because the reply may arrive on another thread than the one that checks it.
  std::atomic<bool> answered = false;
  window.post([&] {
    commands.dispatch("async_held_back", "{}", nullptr, [&](CommandReply) { answered = true; });
  });
  async_let_go.open();
  EXPECT_TRUE(wait_for_running_commands(window, commands, 10s));
  EXPECT_TRUE(answered) << "the wait ended before the asynchronous command the window started";
}

TEST(Shutdown, GivesTheCommandsStillRunningOneGraceBetweenThem) {
  test_support::Gate never_opened;
  test_support::Gate async_let_go;
  held_back_until = &async_let_go;
  testing::FakeServices fakes;
  CommandLayer commands(fakes.services, kHeldBackTable);
  common::ThreadPool window(1, common::ThreadPool::AtShutdown::drop_queued);
  ASSERT_TRUE(commands.dispatch("async_held_back", "{}", nullptr, [](CommandReply) {}));
  // A window command that finishes 1.5 s into the grace, while the asynchronous one goes on:
  // a grace of its own for each would hold the process 3.5 s at least.
  window.post([&] { never_opened.wait(1500ms); });
  const auto start = std::chrono::steady_clock::now();
  // False because held_back still waits at its gate, which opens only after this call, when the 2
  // s are over.
  EXPECT_FALSE(wait_for_running_commands(window, commands, 2s));
  const auto took = std::chrono::steady_clock::now() - start;
  async_let_go.open();
  EXPECT_GE(took, 2s);
  // With one shared grace, the window's 1.5 s leave 0.5 s for the asynchronous command, 2 s in
  // all. The limit of 3 s allows a slow machine one second more and still lies below the 3.5 s of
  // two separate graces.
  EXPECT_LT(took, 3s) << "each kind of command got a grace of its own";
}

// HOME and LOCALAPPDATA point into the temp folder, so the run stays out of the user's own. The
// log takes both output streams and is compared as a whole, so one extra line of output fails the
// test.
TEST(Executable, SaysInOneLineHowToRunWithoutADisplay) {
  TempDir dir;
  const auto log = dir.path() / "kalvo.log";
  ChildProcess kalvo({KALVO_EXECUTABLE},
                     test_support::environment_with({{"DISPLAY", ""},
                                                     {"WAYLAND_DISPLAY", ""},
                                                     {"HOME", dir.path().string()},
                                                     {"LOCALAPPDATA", dir.path().string()}}),
                     log);
  auto status = kalvo.wait_exit(30s);
  ASSERT_TRUE(status) << "kalvo did not end without a display";
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(test_support::read_file(log),
            "erro ao executar o Kalvo: nenhuma tela gráfica disponível (DISPLAY não está "
            "definido); para rodar sem tela, use xvfb-run -a ./scripts/run\n");
}

} // namespace
} // namespace kalvo::lib
