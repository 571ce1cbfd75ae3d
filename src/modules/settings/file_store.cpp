#include "modules/settings/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/unique_fd.h"
#include "modules/settings/data_folder.h"

namespace kalvo::settings::detail {

namespace fs = std::filesystem;
using common::UniqueFd;

namespace {

// A temporary file of replace_file_atomically is this prefix and the six letters or digits that
// mkostemp puts in place of its "XXXXXX".
std::string temporary_name_prefix(const fs::path& path) {
  return "." + path.filename().string() + ".tmp-";
}
constexpr std::size_t temporary_suffix_length = 6;

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + temporary_suffix_length || !name.starts_with(prefix))
    return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
}

// The file in the data folder whose advisory lock every process on that folder takes around its
// work on the configuration files.
constexpr const char* config_lock_file_name = ".config.lock";

// The advisory lock of the data folder, held by the returned descriptor; none when it cannot be
// had.
UniqueFd lock_data_folder(const fs::path& folder) {
  if (!create_private_dirs(folder))
    return UniqueFd(-1);
  UniqueFd fd(
      ::open((folder / config_lock_file_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return fd;
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return UniqueFd(-1);
  }
  return fd;
}

// Makes the rename itself durable. Some file systems cannot flush a folder; that costs only the
// durability of the last rename, never the content of the file, so it is not an error.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    ::fsync(fd.get());
}

} // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number);
}

std::string os_error_text(const std::error_code& error) {
  return error.message();
}

Result<void> create_private_dirs(const fs::path& folder) {
  if (folder.empty())
    return {};
  std::error_code error;
  if (fs::is_directory(folder, error))
    return {};
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder)
    KALVO_CHECK(create_private_dirs(parent));
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int saved = errno;
    // Another process may have created it meanwhile; anything else in the way is an error.
    if (saved == EEXIST && fs::is_directory(folder, error))
      return {};
    return fail(os_error_text(saved));
  }
  return {};
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Result<std::string> read_utf8_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return fail(os_error_text(errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return fail(os_error_text(errno));
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (!common::is_valid_utf8(content))
    return fail("stream did not contain valid UTF-8");
  return content;
}

Result<void> replace_file_atomically(const fs::path& path, std::string_view content,
                                     const BeforeRenameHook& before_rename) {
  const fs::path folder = path.parent_path();
  std::string pattern = (folder / (temporary_name_prefix(path) + "XXXXXX")).string();
  // mkstemp creates the file with mode 0600 whatever the umask.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0)
    return fail(os_error_text(errno));
  const fs::path temporary = pattern;
  const auto discard = [&](Error error) -> Result<void> {
    fd.reset();
    ::unlink(temporary.c_str());
    return error;
  };

  // The configuration's failures carry no kind of their own: the text alone is passed on.
  if (auto written = common::write_all(fd.get(), content); !written)
    return discard(fail(std::move(written).error()));
  if (::fsync(fd.get()) != 0)
    return discard(fail(os_error_text(errno)));
  if (fd.reset() != 0)
    return discard(fail(os_error_text(errno)));

  if (before_rename) {
    if (auto outcome = before_rename(temporary); !outcome)
      return outcome.take_error();
  }

  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return discard(fail(os_error_text(errno)));
  sync_folder(folder);
  return {};
}

void remove_leftover_temporary_files(const fs::path& path) {
  const fs::path folder = path.parent_path();
  const std::string prefix = temporary_name_prefix(path);
  std::vector<fs::path> leftovers;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
       it.increment(error)) {
    // Judged on the entry itself: a link or a folder by that name is not ours.
    std::error_code status_error;
    if (is_temporary_name(it->path().filename().string(), prefix) &&
        it->symlink_status(status_error).type() == fs::file_type::regular)
      leftovers.push_back(it->path());
  }
  for (const fs::path& leftover : leftovers)
    fs::remove(leftover, error);
}

WithoutByteOrderMarks skip_byte_order_marks(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  WithoutByteOrderMarks result;
  result.had_mark = text.starts_with(mark);
  while (text.starts_with(mark))
    text.remove_prefix(mark.size());
  result.rest = text;
  return result;
}

void ConfigFilesMutex::lock(const fs::path& data_folder) {
  mutex_.lock();
  if (depth_++ == 0)
    lock_file_ = lock_data_folder(data_folder);
}

void ConfigFilesMutex::unlock() {
  if (--depth_ == 0 && lock_file_.get() >= 0) {
    // Unlocked before the close: a child forked meanwhile may share the descriptor.
    ::flock(lock_file_.get(), LOCK_UN);
    lock_file_.reset();
  }
  mutex_.unlock();
}

ConfigFilesMutex& config_files_mutex() {
  static ConfigFilesMutex mutex;
  return mutex;
}

ConfigFilesLock::ConfigFilesLock(const common::Environment& environment) {
  config_files_mutex().lock(resolve_app_data_dir(environment));
}

ConfigFilesLock::~ConfigFilesLock() {
  config_files_mutex().unlock();
}

} // namespace kalvo::settings::detail
