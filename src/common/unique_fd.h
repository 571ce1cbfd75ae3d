#pragma once

// The one owner of a POSIX file descriptor.

#include <utility>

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

} // namespace kalvo::common
