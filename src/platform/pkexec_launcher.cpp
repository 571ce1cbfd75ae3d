#include "platform/pkexec_launcher.h"

#include "common/unique_fd.h"
#include "platform/program_search.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kalvo::platform {
namespace {

long code_for_errno(int error) {
  switch (error) {
  case ENOENT:
  case ENOTDIR:
    return kLaunchFileNotFound;
  case EACCES:
  case EPERM:
    return kLaunchAccessDenied;
  case ENOMEM:
    return kLaunchOutOfMemory;
  default:
    return kLaunchFailed;
  }
}

void write_errno(int fd, int error) {
  // Nothing more can be done in the child when this write fails.
  [[maybe_unused]] const auto written = ::write(fd, &error, sizeof error);
}

} // namespace

long PkexecInstallerLauncher::launch_elevated(const std::filesystem::path& installer,
                                              const std::vector<std::string>& arguments) {
  struct stat info {};
  if (::stat(installer.c_str(), &info) != 0)
    return code_for_errno(errno);
  const auto pkexec = find_on_path("pkexec", environment_.get("PATH").value_or(""));
  if (!pkexec)
    return kLaunchNoAssociation;

  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> words{*pkexec, installer.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  // The exec's errno comes back through this pipe; it closes unwritten when the exec succeeds.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return code_for_errno(errno);
  common::UniqueFd read_end(ends[0]);
  common::UniqueFd write_end(ends[1]);

  // Two forks: the middle process ends at once and is reaped here, so pkexec is adopted by the
  // system and nobody has to wait for the installer.
  const pid_t middle = ::fork();
  if (middle < 0)
    return code_for_errno(errno);
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child < 0) {
      write_errno(write_end.get(), errno);
      ::_exit(1);
    }
    if (child == 0) {
      ::setsid();
      // The caller's threads may block or ignore signals; the installer starts with none.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      write_errno(write_end.get(), errno);
      ::_exit(127);
    }
    ::_exit(0);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(read_end.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error))
    return code_for_errno(error);
  return kLaunchStarted;
}

} // namespace kalvo::platform
