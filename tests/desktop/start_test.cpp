// Start-up without a window: the setup hook's texts, the context thread and the one-line answer
// when there is no display.

#include "lib/run.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TempDir;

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
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.expected) << c.name;
    }
  }
}

TEST(ContextThread, RunsTheBodyOnANamedThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_thread_with_stack(8 * 1024 * 1024, "app-context", [&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "app-context");

  // A stack below the system's minimum cannot be set: the system's own text comes back.
  bool body_ran = false;
  auto refused = run_on_thread_with_stack(1, "app-context", [&] { body_ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument");
  EXPECT_FALSE(body_ran);
}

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
