#include "common/unique_fd.h"

#include <unistd.h>

namespace kalvo::common {

UniqueFd::~UniqueFd() {
  reset();
}

int UniqueFd::reset() {
  int result = 0;
  if (fd_ >= 0)
    result = ::close(fd_);
  fd_ = -1;
  return result;
}

} // namespace kalvo::common
