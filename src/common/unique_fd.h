#pragma once

// The one owner of a POSIX file descriptor, and the write of a whole text to one.

#include <string_view>
#include <utility>

#include "common/result.h"

namespace kalvo::common {

// Owns a file descriptor and closes it when destroyed; -1 holds none.
class UniqueFd {
public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }

  int get() const { return fd_; }
  // Closes now and reports the result; close can be where a delayed write error shows.
  int reset();

private:
  int fd_;
};

// Writes all of `bytes` to `fd`, again after an interruption. Fails with ErrorKind::storage and
// the system's text; a write that takes nothing fails as EIO rather than trying for ever.
Result<void> write_all(int fd, std::string_view bytes);

} // namespace kalvo::common
