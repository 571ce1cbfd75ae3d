/*
 * Opens the lock file inside the data folder and takes an exclusive flock on it without waiting,
 * handing back the descriptor that keeps the lock.
 */
#include "lib/data_folder_lock.h"

#include "modules/settings/file_store.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace kalvo::lib {

namespace {
constexpr const char* kLockFileName = ".instance.lock";
} // namespace

Result<common::UniqueFd> lock_data_folder(const std::filesystem::path& folder) {
  if (!settings::detail::create_private_dirs(folder))
    return common::UniqueFd();
  // O_NOFOLLOW makes the open fail if the lock file is a symbolic link, which ends in the empty
  // descriptor below.
  common::UniqueFd fd(
      ::open((folder / kLockFileName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0)
    return common::UniqueFd();
  // A signal can interrupt the call with EINTR, so only that error is retried.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return fail(fmt::format("outro Kalvo já está aberto com a pasta de dados {}; feche-o antes "
                              "de abrir o Kalvo de novo",
                              folder.string()));
    if (errno != EINTR)
      return common::UniqueFd();
  }
  return fd;
}

} // namespace kalvo::lib
