#pragma once

// The private folder installers are downloaded into: "KalvoUpdate" in the user's cache folder,
// never the shared temporary folder, where a folder or link planted by another user could swap
// the verified installer before it is started. Every file in it is reached through the folder's
// own descriptor and never through a symbolic link.

#include <filesystem>
#include <optional>
#include <string>

#include "common/environment.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace kalvo::update {

// The user's cache folder: XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache (HOME
// not empty); absent without either.
std::optional<std::filesystem::path> resolve_user_cache_dir(const common::Environment& environment);

// The cache folder joined with "Kalvo" and "KalvoUpdate"; absent without a cache folder.
std::optional<std::filesystem::path>
resolve_update_download_dir(const common::Environment& environment);

class DownloadFolder {
public:
  // Creates the folder and its missing parents with mode 0700. The folder must be a real folder
  // (not a link) owned by this user; one that others may enter is tightened to 0700. Failures
  // are I/O texts (kind storage).
  static Result<DownloadFolder> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

  // A file created or emptied for writing, mode 0600; a link at `name` is refused.
  Result<common::UniqueFd> create_file(const std::string& name) const;
  // Deleting a file that is not there is no failure.
  Result<void> remove_file(const std::string& name) const;
  // One rename(2): an installer already at `to` is replaced atomically.
  Result<void> rename_file(const std::string& from, const std::string& to) const;
  // Gives the regular file `name` (not a link) mode 0700, so it can be started.
  Result<void> make_executable(const std::string& name) const;

private:
  DownloadFolder(std::filesystem::path path, common::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  common::UniqueFd fd_;
};

// The text of errno `error`, through format_io_error.
Error io_failure(int error);

} // namespace kalvo::update
