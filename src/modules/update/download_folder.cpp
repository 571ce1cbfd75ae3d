/*
 * Finds the per-user download folder, creates it where needed and performs the file operations on
 * it. DownloadFolder::open checks the folder and keeps a descriptor to it; the other methods then
 * name files relative to that descriptor, so renaming or replacing the path later does not lead
 * them elsewhere. System call failures come back as storage errors made from errno.
 */
#include "modules/update/download_folder.h"

#include "modules/update/install_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace kalvo::update {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPartialFileMode = 0600;
constexpr mode_t kInstallerMode = 0700;

Error folder_failure(const fs::path& folder, int error) {
  return fail(ErrorKind::storage, fmt::format("{}: {}", folder.string(),
                                              format_io_error({error, std::system_category()})));
}

// Creates each missing folder of `folder` with mode 0700; one that exists is left as it is.
Result<void> create_folders(const fs::path& folder) {
  // For /home/ana/.cache the steps are /home, /home/ana and /home/ana/.cache; the root itself is
  // skipped. EEXIST also covers a plain file in the way, which open finds by its type if it is the
  // last part.
  fs::path walked;
  for (const auto& part : folder) {
    walked /= part;
    if (walked == walked.root_path())
      continue;
    if (::mkdir(walked.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      return folder_failure(walked, errno);
  }
  return {};
}

} // namespace

Error io_failure(int error) {
  return fail(ErrorKind::storage, format_io_error({error, std::system_category()}));
}

std::optional<fs::path> resolve_user_cache_dir(const common::Environment& environment) {
  if (auto cache = environment.get("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute())
    return fs::path(*cache);
  if (auto home = environment.get("HOME"); home && !home->empty())
    return fs::path(*home) / ".cache";
  return std::nullopt;
}

std::optional<fs::path> resolve_update_download_dir(const common::Environment& environment) {
  auto cache = resolve_user_cache_dir(environment);
  if (!cache)
    return std::nullopt;
  return *cache / "Kalvo" / "KalvoUpdate";
}

Result<DownloadFolder> DownloadFolder::open(const fs::path& folder) {
  KALVO_CHECK(create_folders(folder));
  struct stat seen {};
  // lstat looks at a link itself, where stat would report the folder it points to and hide the
  // link.
  if (::lstat(folder.c_str(), &seen) != 0)
    return folder_failure(folder, errno);
  if (S_ISLNK(seen.st_mode))
    return folder_failure(folder, ELOOP);
  if (!S_ISDIR(seen.st_mode))
    return folder_failure(folder, ENOTDIR);
  // The owner of a folder can change its mode and contents at will, so one belonging to another
  // user is refused even if its mode is 0700.
  if (seen.st_uid != ::geteuid())
    return folder_failure(folder, EPERM);

  common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0)
    return folder_failure(folder, errno);
  // The folder opened must be the one checked, not one swapped in since.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0)
    return folder_failure(folder, errno);
  // Device and inode together identify a folder, whatever its path says now.
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    return folder_failure(folder, ELOOP);
  // The mask takes in the setuid, setgid and sticky bits, so 0755 and 01700 are both reset to
  // 0700. Working on the descriptor changes the folder just checked.
  if ((opened.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd.get(), kPrivateFolderMode) != 0)
    return folder_failure(folder, errno);
  return DownloadFolder(folder, std::move(fd));
}

Result<common::UniqueFd> DownloadFolder::create_file(const std::string& name) const {
  // O_TRUNC drops what an earlier download left under this name, so old bytes cannot trail a
  // shorter new file.
  common::UniqueFd file(::openat(fd_.get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                 kPartialFileMode));
  if (file.get() < 0)
    return io_failure(errno);
  return file;
}

Result<void> DownloadFolder::remove_file(const std::string& name) const {
  // unlinkat removes a link itself and not its target; with flags 0 it refuses a folder.
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return io_failure(errno);
  return {};
}

Result<void> DownloadFolder::rename_file(const std::string& from, const std::string& to) const {
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
    return io_failure(errno);
  return {};
}

Result<void> DownloadFolder::make_executable(const std::string& name) const {
  // The file is opened first so that the type check and the mode change apply to the same file,
  // even if the name is given to another in between.
  common::UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0)
    return io_failure(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return io_failure(errno);
  if (!S_ISREG(info.st_mode))
    return io_failure(EINVAL);
  if (::fchmod(file.get(), kInstallerMode) != 0)
    return io_failure(errno);
  return {};
}

} // namespace kalvo::update
