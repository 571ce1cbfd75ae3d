#pragma once

// The file operations behind "config.json", "settings.json" and the migration marker: private
// folders, whole-file reads and atomic replacement, and the one lock that serialises every
// load-change-save of the two configuration files.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace kalvo::settings::detail {

// The text of an OS error number, as the file-system layer reports it.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// Creates the folder and every missing parent with mode 0700 (only the owner may enter them).
// Folders that already exist keep their mode.
Result<void> create_private_dirs(const std::filesystem::path& folder);

// True when something (a file, a folder, a dangling link) exists at the path.
bool path_exists(const std::filesystem::path& path);

// The whole file as text; "stream did not contain valid UTF-8" when it is not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// For tests: called after the temporary file is written and flushed, just before the rename. An
// error it returns stands for a crash at that point: the replacement stops there and returns the
// error, leaving the old file and the temporary file as a crash would.
using BeforeRenameHook = std::function<Result<void>(const std::filesystem::path& temporary)>;

// Replaces the file's content without ever leaving a partial file behind: the text goes to a
// temporary file (mode 0600) in the same folder, is flushed to the disk and renamed over the
// target, and the folder entry is flushed too. A failure at any step leaves the old file whole.
// `before_rename` is empty outside tests.
Result<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                     const BeforeRenameHook& before_rename);

// Removes the temporary files that replace_file_atomically left beside the file when the process
// ended between creating one and its rename: the regular files of that folder named exactly as it
// names them (".config.json.tmp-" and six letters or digits for "config.json"). What cannot be
// removed stays, quietly: a leftover costs only space. The caller must hold the lock of the
// configuration files, under which every replacement of them runs, so that none is under way.
void remove_leftover_temporary_files(const std::filesystem::path& path);

// The text after every leading U+FEFF, and whether the raw text began with the three bytes of
// one.
struct WithoutByteOrderMarks {
  std::string_view rest;
  bool had_mark = false;
};
WithoutByteOrderMarks skip_byte_order_marks(std::string_view text);

// The lock of "config.json" and "settings.json". Every load, every save and every
// load-change-save of either file holds it, so a change made in one thread, or in another process
// on the same data folder, is never lost to a save of an older copy. It is recursive: an update
// holds it across the load and the save it calls.
//
// Within the process it is a recursive mutex. The outermost hold also takes an advisory lock
// (flock) on ".config.lock" in the data folder, creating the folder (0700) and the file (0600)
// when missing, and lets it go when that hold ends. When the file cannot be had (the data folder
// cannot be made, say), the hold is the process's alone, and the file operation that follows
// reports the failure in its own words.
class ConfigFilesMutex {
public:
  ConfigFilesMutex() = default;
  ConfigFilesMutex(const ConfigFilesMutex&) = delete;
  ConfigFilesMutex& operator=(const ConfigFilesMutex&) = delete;

  // `data_folder` is the folder whose ".config.lock" the outermost hold takes.
  void lock(const std::filesystem::path& data_folder);
  void unlock();

private:
  std::recursive_mutex mutex_;
  // Both belong to the thread that holds mutex_.
  int depth_ = 0;
  common::UniqueFd lock_file_;
};

ConfigFilesMutex& config_files_mutex();

// Holds config_files_mutex() for the data folder that `environment` names.
class ConfigFilesLock {
public:
  explicit ConfigFilesLock(const common::Environment& environment);
  ~ConfigFilesLock();
  ConfigFilesLock(const ConfigFilesLock&) = delete;
  ConfigFilesLock& operator=(const ConfigFilesLock&) = delete;
};

} // namespace kalvo::settings::detail
