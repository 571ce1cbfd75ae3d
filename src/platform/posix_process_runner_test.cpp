/*
 * Runs real shell scripts, and one small script file, through the POSIX runner and checks how they
 * end, what they print, what they inherit and what is left behind. Most tests start a child with
 * start_shell, poll it with wait_for_end until its end is seen, and only then call collect, the
 * order the interface asks for. The clean-up test also has its scripts write their process numbers
 * to files, so that it can ask the kernel about them afterwards. Some checks read /proc, so they
 * need Linux.
 */
#include "platform/posix_process_runner.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace kalvo::platform {
namespace {

using namespace std::chrono_literals;

// 32 MiB, far above the 2 MiB or so that the largest script here prints on standard output, so the
// cap plays no part unless a test passes a smaller one.
constexpr std::size_t kCap = 32u * 1024u * 1024u;

// One runner shared by the tests, with fixed folders so that the PATH of the test's environment
// has no say in which `sh` is found.
const PosixProcessRunner& system_runner() {
  static const PosixProcessRunner runner("/usr/bin:/bin");
  return runner;
}

// A failed start is recorded without ending the test, as a fatal assertion cannot be used in a
// function that returns a value. The caller gets null and must check it before use.
std::unique_ptr<RunningProcess> start_shell(const std::string& script, std::size_t cap = kCap) {
  auto started = system_runner().start("sh", {"-c", script}, cap);
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(started).value() : nullptr;
}

// Drains and checks as the callers do, until the process has ended or `limit` has passed.
std::optional<ProcessExit> wait_for_end(RunningProcess& process,
                                        std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ended = process.try_wait();
    // Two layers: the outer result is false when the check itself failed, the inner optional is
    // empty while the process still runs.
    if (!ended) {
      ADD_FAILURE() << ended.error();
      return std::nullopt;
    }
    if (*ended)
      return *ended;
    // This is also the pause between two checks, so the loop does not spin.
    process.drain(20ms);
  }
  // Running out of time records no failure: the clean-up test expects this answer from a process
  // that is still sleeping.
  return std::nullopt;
}

// Gone, or a zombie waiting for a reaper that is not ours.
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. Another error, such as
  // EPERM, means that it does.
  if (::kill(pid, 0) != 0)
    return errno == ESRCH;
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the program name in parentheses, as in "123 (sleep) Z 1". The name may
  // itself hold a ')', so the last one counts.
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
}

// Waits for a script to write its process number to `file`; 0 if that does not happen in five
// seconds.
pid_t pid_in(const std::filesystem::path& file) {
  pid_t pid = 0;
  test_support::eventually(5s, [&] {
    const std::string text = test_support::read_file(file);
    // The shell creates the file before echo fills it, so it can be seen empty. Only the final
    // newline shows that the number is whole.
    if (text.empty() || text.back() != '\n')
      return false;
    pid = std::stoi(text);
    return true;
  });
  return pid;
}

TEST(PosixProcessRunner, ReportsHowTheProcessEndedAndWhatItPrinted) {
  struct Case {
    std::string name;
    std::string script;
    ProcessExit exit;
    std::string output;
  };
  // In the signal cases `$$` is the shell itself, so the signal ends the very process the runner
  // started. In the last case `cat` returns at once, because the null device is at its end from
  // the start.
  const std::vector<Case> cases = {
      {"success", "printf 'olá'", {false, 0}, "olá"},
      {"exit code", "printf partial; exit 3", {false, 3}, "partial"},
      {"standard error discarded", "echo noise >&2; printf out", {false, 0}, "out"},
      {"killed", "printf before; kill -KILL $$", {true, SIGKILL}, "before"},
      {"terminated", "kill -TERM $$", {true, SIGTERM}, ""},
      {"standard input is the null device",
       "cat; readlink /proc/$$/fd/0",
       {false, 0},
       "/dev/null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = start_shell(c.script);
    ASSERT_TRUE(process);
    const auto exit = wait_for_end(*process);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, c.exit);
    auto output = process->collect();
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->standard_output, c.output);
    EXPECT_FALSE(output->exceeded_cap);
  }
}

TEST(PosixProcessRunner, DrainsBothPipesWhileTheProcessRuns) {
  // Far more than a pipe holds, on both: without reading meanwhile the child would block.
  auto process = start_shell("head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2; "
                             "printf end");
  ASSERT_TRUE(process);
  const auto exit = wait_for_end(*process);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (ProcessExit{false, 0}));
  auto output = process->collect();
  ASSERT_TRUE(output) << output.error();
  // The 2 MiB of zeros and the three bytes of "end"; the 2 MiB sent to standard error must not be
  // counted.
  ASSERT_EQ(output->standard_output.size(), 2097152u + 3u);
  EXPECT_TRUE(output->standard_output.ends_with("end"));
}

TEST(PosixProcessRunner, KeepsTheOutputUpToItsCapAndReadsOnPastIt) {
  // 300000 bytes are more than a Linux pipe holds by default (65536). If reading stopped at the
  // cap of 1000, `head` would block and the wait below would time out.
  auto process = start_shell("head -c 300000 /dev/zero", 1000);
  ASSERT_TRUE(process);
  ASSERT_TRUE(wait_for_end(*process));
  auto output = process->collect();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->standard_output, std::string(1000, '\0'));
  EXPECT_TRUE(output->exceeded_cap);
}

TEST(PosixProcessRunner, EndsTheWholeGroupAndLeavesNoZombie) {
  test_support::TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  pid_t shell = 0;
  pid_t sleeper = 0;
  {
    // The sleeper holds both pipes open as long as it lives.
    auto process = start_shell("echo $$ > '" + dir.file("shell") + "'; sleep 60 & echo $! > '" +
                               dir.file("sleeper") + "'; wait");
    ASSERT_TRUE(process);
    shell = pid_in(dir.path() / "shell");
    sleeper = pid_in(dir.path() / "sleeper");
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // The shell is in `wait` for its sleeper, so it must still be running after 300 ms; otherwise
    // the kill below would prove nothing.
    ASSERT_FALSE(wait_for_end(*process, 300ms));
    process->kill_and_wait();
    // Cleared first, so that an ECHILD left by an earlier call cannot satisfy the check.
    errno = 0;
    // An unreaped child would give its own number here, and a running one 0. -1 with ECHILD means
    // that the runner has already reaped it.
    EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The sleeper is the shell's child, not ours, so waitpid cannot tell about it. Its end is
    // polled for, since whoever adopts it may take a moment to reap it.
    EXPECT_TRUE(test_support::eventually(5s, [&] { return process_gone(sleeper); }));
    // The kill has already reaped the process, so this answer must come from what the runner
    // remembered.
    const auto exit = process->try_wait();
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, (ProcessExit{true, SIGKILL}));
  }
  // Well under the sleeper's 60 seconds, so nothing waited for it to finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // Dropped while running: ended and reaped all the same.
  {
    auto process = start_shell("echo $$ > '" + dir.file("dropped") + "'; sleep 60");
    ASSERT_TRUE(process);
    // Read before the block ends, as leaving it destroys the process object.
    shell = pid_in(dir.path() / "dropped");
  }
  errno = 0;
  EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(PosixProcessRunner, InheritsNoOtherDescriptor) {
  // As a library might leave one: open without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // dup2 leaves close-on-exec off on the copy, and 50 gives the script a known number to look for,
  // whatever number `stray` got.
  ASSERT_EQ(::dup2(stray, 50), 50);
  // The shell looks through its own descriptors and prints the number of each one it finds open,
  // so the bare "checked" means none of them was.
  auto process = start_shell("for fd in 3 4 5 6 7 8 9 50; do "
                             "[ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; printf checked");
  ::close(50);
  ::close(stray);
  ASSERT_TRUE(process);
  ASSERT_TRUE(wait_for_end(*process));
  auto output = process->collect();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->standard_output, "checked");
}

TEST(PosixProcessRunner, FindsProgramsOnlyInAbsoluteFolders) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "tool", "#!/bin/sh\nprintf found\n");
  // The owner needs the execute permission, or the last case would not find the script either.
  std::filesystem::permissions(dir.path() / "tool", std::filesystem::perms::owner_all);

  struct Case {
    std::string name;
    std::string search_path;
    bool found;
  };
  // The last path splits into a missing folder, an empty entry and the real folder with a trailing
  // slash: the search must pass the first two and cope with the slash.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"empty and relative entries", "::.:tool-folder", false},
      {"a folder without it", "/nonexistent", false},
      {"its folder after others", "/nonexistent::" + dir.path().string() + "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PosixProcessRunner runner(c.search_path);
    auto started = runner.start("tool", {}, kCap);
    if (!c.found) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), "tool: No such file or directory");
      EXPECT_EQ(started.error_kind(), ErrorKind::not_found);
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for_end(**started));
    auto output = (*started)->collect();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->standard_output, "found");
  }
}

} // namespace
} // namespace kalvo::platform
