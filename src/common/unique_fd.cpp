/*
 * Closes owned descriptors exactly once and writes whole texts through partial writes, turning
 * system errors into storage failures.
 */
#include "common/unique_fd.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace kalvo::common {

UniqueFd::~UniqueFd() {
  reset();
}

int UniqueFd::reset() {
  int result = 0;
  if (fd_ >= 0)
    result = ::close(fd_);
  // Forgotten even when close fails: Linux has released the number by then, and a second close
  // could hit a descriptor opened since.
  fd_ = -1;
  return result;
}

namespace {

Error write_failure(int error) {
  return fail(ErrorKind::storage, std::error_code(error, std::generic_category()).message());
}

} // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return write_failure(errno);
    }
    if (written == 0)
      return write_failure(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

} // namespace kalvo::common
