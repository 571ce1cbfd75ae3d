#include "tests/support/process.h"

#include "tests/support/wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace kalvo::test_support {

namespace {

// A port free now may be taken by another test process before the program it is meant for binds
// it (a window's inspector is opened seconds later): each port handed out is held, until this
// process ends, by a lock on a file named after it in one folder that every test process shares,
// and a port another live process holds is passed over.
bool reserve_port(int port) {
  static const std::string folder = [] {
    const std::string path = "/tmp/kalvo-test-ports";
    ::mkdir(path.c_str(), 01777);
    ::chmod(path.c_str(), 01777);
    return path;
  }();
  const std::string file = folder + "/" + std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return true; // no folder to share: the port as the system gave it
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true; // the descriptor stays open, and the lock with it, while the process lives
}

int unbound_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  close(fd);
  return ntohs(address.sin_port);
}

} // namespace

int free_port() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int port = unbound_port();
    if (reserve_port(port))
      return port;
  }
  throw std::runtime_error("no free port that no other test holds");
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::filesystem::path& log, int keep_fd) {
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env)
    entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (keep_fd >= 0) {
    // Clear close-on-exec in the child only: dup2 onto itself would keep the flag.
    int flags = fcntl(keep_fd, F_GETFD);
    fcntl(keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that ending it also ends whatever it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int error = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (keep_fd >= 0) {
    int flags = fcntl(keep_fd, F_GETFD);
    fcntl(keep_fd, F_SETFD, flags | FD_CLOEXEC);
  }
  if (error != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  if (released_)
    return;
  if (running()) {
    kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
      kill(-pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
  }
  // Helpers it left behind in its group (web processes) go too.
  kill(-pid_, SIGKILL);
}

bool ChildProcess::running() {
  if (status_)
    return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
  }
  return done == 0;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  eventually(timeout, [this] { return !running(); });
  return status_;
}

} // namespace kalvo::test_support
