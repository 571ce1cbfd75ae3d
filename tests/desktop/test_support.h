#pragma once

// Helpers for the tests that start real processes: temp folders, free ports, child processes with
// their own environment, and waiting on a condition with a deadline.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::desktop_test {

// A fresh folder under the system's temp folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// The current environment with `changes` applied; an empty value removes the variable.
std::map<std::string, std::string>
environment_with(const std::map<std::string, std::string>& changes);

// A child process, ended (TERM, then KILL) and reaped by the destructor if still running.
class ChildProcess {
public:
  // Starts `argv` with exactly `env`; standard output and error go to `log`. `keep_fd`, when not
  // -1, stays open in the child under the same number.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& log, int keep_fd = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the process has ended within `timeout`; -signal when a signal ended it.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  int pid() const { return pid_; }
  // Lets the process run on by itself: the destructor no longer ends it.
  void release() { released_ = true; }

private:
  int pid_ = -1;
  bool released_ = false;
  std::optional<int> status_;
};

std::string read_file(const std::filesystem::path& file);

// One short pause between two polls of a condition.
void pause_briefly();

// Polls `done` until it answers true or `timeout` passes; answers the last result.
template <class Predicate> bool eventually(std::chrono::milliseconds timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    pause_briefly();
  }
}

} // namespace kalvo::desktop_test
