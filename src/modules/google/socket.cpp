#include "modules/google/socket.h"

#include <unistd.h>

namespace kalvo::google {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::reset() noexcept {
  if (fd_ >= 0) {
    // Linux closes the descriptor even when close() reports EINTR, so it is never retried.
    ::close(fd_);
    fd_ = -1;
  }
}

} // namespace kalvo::google
