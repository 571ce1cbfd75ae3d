#pragma once

// Processes and ports for the tests that start real peers: free loopback ports and child
// processes with their own environment, ended and reaped when the test is done.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::test_support {

// A TCP port on 127.0.0.1 that was free a moment ago and that no other test process has been
// handed while it lives.
int free_port();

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

} // namespace kalvo::test_support
