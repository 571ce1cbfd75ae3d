/*
 * Starts a program with its output on pipes and lets the caller wait for it in steps. `start`
 * spawns the child in a process group of its own and hands the pipes' read ends to a PosixProcess.
 * While the child runs, `drain` must keep emptying them, or a child that fills a pipe blocks;
 * `try_wait` asks whether it has ended, and `collect` takes what is left. They share `exit_`: once
 * it is set the pid is neither waited for nor signalled again, since the system may have given it
 * to another process.
 */
#include "platform/posix_process_runner.h"

#include "common/unique_fd.h"
#include "platform/program_search.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace kalvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_text(int error) {
  return std::strerror(error);
}

// An exit with code 3 gives {false, 3}, an end by SIGKILL gives {true, SIGKILL}.
ProcessExit exit_of(int status) {
  if (WIFSIGNALED(status))
    return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// A pipe whose read end is non-blocking; the write end, given to the child, stays blocking.
Result<std::array<common::UniqueFd, 2>> make_output_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return fail(system_text(errno));
  std::array<common::UniqueFd, 2> pipe{common::UniqueFd(ends[0]), common::UniqueFd(ends[1])};
  // Set by fcntl because O_NONBLOCK given to pipe2 would apply to both ends.
  const int flags = ::fcntl(pipe[0].get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe[0].get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(system_text(errno));
  return pipe;
}

// posix_spawn's attribute and file-action objects, destroyed with their owner.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

class PosixProcess final : public RunningProcess {
public:
  PosixProcess(pid_t pid, common::UniqueFd output, common::UniqueFd errors, std::size_t cap)
      : pid_(pid), output_(std::move(output)), errors_(std::move(errors)), cap_(cap) {}
  ~PosixProcess() override { kill_and_wait(); }

  Result<std::optional<ProcessExit>> try_wait() override {
    // A reaped child cannot be waited for twice, so the first answer is kept and repeated.
    if (exit_)
      return exit_;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got < 0)
      return fail(system_text(errno));
    if (got == 0)
      return std::optional<ProcessExit>{};
    exit_ = exit_of(status);
    return exit_;
  }

  void drain(std::chrono::milliseconds duration) override {
    const auto deadline = Clock::now() + duration;
    for (;;) {
      // Rounded up: with 0.4 ms left, rounding down would give 0 and return before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return;
      std::array<pollfd, 2> polled{};
      nfds_t count = 0;
      for (const common::UniqueFd* fd : {&output_, &errors_})
        if (fd->get() >= 0)
          polled[count++] = pollfd{fd->get(), POLLIN, 0};
      // With both pipes at their end this only waits.
      const int ready = ::poll(polled.data(), count, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) {
        read_error_ = errno;
        return;
      }
      // Any event leads to a read, not just POLLIN: a pipe closed without data may report only
      // POLLHUP, and the read then finds the end and closes it.
      for (nfds_t i = 0; ready > 0 && i < count; ++i)
        if (polled[i].revents != 0)
          read_available(polled[i].fd == output_.get() ? output_ : errors_);
    }
  }

  void kill_and_wait() override {
    if (exit_)
      return;
    // The group keeps its id while its leader is unreaped, so this reaches no other process.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Even a failed wait sets `exit_`, so the destructor does not signal the group again.
    exit_ = got == pid_ ? exit_of(status) : ProcessExit{true, SIGKILL};
    output_.reset();
    errors_.reset();
  }

  Result<ProcessOutput> collect() override {
    // The pipes hold what the process wrote before it ended; a child of its own that still
    // holds them open is not waited for.
    read_available(output_);
    read_available(errors_);
    output_.reset();
    errors_.reset();
    // A read or poll error outweighs the output gathered so far, which is then not returned.
    if (read_error_ != 0)
      return fail(system_text(read_error_));
    return ProcessOutput{std::move(standard_output_), exceeded_cap_};
  }

private:
  // Reads until the pipe is empty for now; closes it at its end or on an error.
  void read_available(common::UniqueFd& fd) {
    std::array<char, 65536> buffer;
    while (fd.get() >= 0) {
      const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (got <= 0) {
        if (got < 0)
          read_error_ = errno;
        fd.reset();
        return;
      }
      // Error output is read only to keep the child from blocking on a full pipe, then dropped.
      if (&fd != &output_)
        continue;
      // With a cap of 10, 8 bytes held and 5 read, room is 2: two are kept and the flag is set.
      // Filling the cap exactly does not set it. The size stays within the cap, so the subtraction
      // cannot wrap, and reading goes on past it to keep the child moving.
      const std::size_t room = cap_ - standard_output_.size();
      const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
      standard_output_.append(buffer.data(), kept);
      exceeded_cap_ = exceeded_cap_ || kept < static_cast<std::size_t>(got);
    }
  }

  pid_t pid_;
  common::UniqueFd output_;
  common::UniqueFd errors_;
  std::size_t cap_;
  std::string standard_output_;
  bool exceeded_cap_ = false;
  int read_error_ = 0;
  std::optional<ProcessExit> exit_;
};

} // namespace

Result<std::unique_ptr<RunningProcess>>
PosixProcessRunner::start(std::string_view program, const std::vector<std::string>& arguments,
                          std::size_t output_cap) const {
  const auto path = find_on_path(program, search_path_);
  if (!path)
    return fail(ErrorKind::not_found, fmt::format("{}: {}", program, system_text(ENOENT)));

  KALVO_TRY(auto output, make_output_pipe());
  KALVO_TRY(auto errors, make_output_pipe());

  // Group 0 means a new group with the child's own pid as its id, which kill_and_wait relies on.
  // The file actions run in the order added, so the pipe ends are duplicated before closefrom
  // closes the originals.
  SpawnSetup setup;
  sigset_t signals;
  // The caller's threads may block or ignore signals; the child starts with none of that.
  sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, output[1].get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, errors[1].get(), STDERR_FILENO);
  // Descriptors that a library opened without close-on-exec stay behind as well.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // The child sees the name as it was asked for, while the spawn uses the path that was found.
  // argv points into these copies, so they must not change before the spawn.
  std::string name(program);
  std::vector<std::string> words = arguments;
  std::vector<char*> argv{name.data()};
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno.
  const int spawned =
      ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (spawned != 0)
    return fail(fmt::format("{}: {}", program, system_text(spawned)));
  // The parent's write ends close as this returns; while they were open, reading would not reach
  // the pipes' end.
  return std::unique_ptr<RunningProcess>(
      std::make_unique<PosixProcess>(pid, std::move(output[0]), std::move(errors[0]), output_cap));
}

} // namespace kalvo::platform
