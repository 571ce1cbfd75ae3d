/*
 * Creates files under names that are free in a folder, without ever replacing an existing entry. A
 * raw name is sanitized, made fit for the file system, then tried plain and with "-2", "-3" and so
 * on. One path reserves the name first and fills the file afterwards, removing it on failure. The
 * other, PendingFile, takes the content first in a file that is unnamed or hidden, and gives it
 * its final name by a hard link once the name is known.
 */
#include "common/unique_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

namespace kalvo::common {
namespace {

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return text;
  std::size_t end = limit;
  // text[end] is the first byte left out; if it continues a character, that character would be
  // split. "aé" is three bytes, so a limit of 2 steps back to 1 and keeps "a".
  while (end > 0 && is_continuation_byte(text[end]))
    --end;
  return text.substr(0, end);
}

// Splits a name into its stem and its suffix ("." and the extension, or "").
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" gives "a.tar" and ".gz". A leading dot starts no
  // extension, so ".profile" is all stem, and a trailing dot is dropped from both parts.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return {name, {}};
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty())
    return {name.substr(0, dot), {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// "{stem}{middle}{suffix}" within the byte limit: the stem gives way first, and when the suffix
// alone leaves no room for a stem the whole text is cut instead.
std::string fit_name(std::string_view stem, std::string_view middle, std::string_view suffix) {
  const std::size_t fixed = middle.size() + suffix.size();
  if (stem.size() + fixed <= kMaxFileNameBytes)
    return fmt::format("{}{}{}", stem, middle, suffix);
  // Strictly less, so that at least one byte remains for the stem. It can still come out empty
  // when its first character is wider than the room left.
  if (fixed < kMaxFileNameBytes) {
    const std::string_view kept = cut_utf8(stem, kMaxFileNameBytes - fixed);
    if (!kept.empty())
      return fmt::format("{}{}{}", kept, middle, suffix);
  }
  const std::string whole = fmt::format("{}{}{}", stem, middle, suffix);
  return std::string(cut_utf8(whole, kMaxFileNameBytes));
}

std::string io_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

} // namespace

bool is_windows_reserved_name_char(char c) {
  switch (c) {
  case '"':
  case '*':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '\\':
  case '|':
    return true;
  default:
    return false;
  }
}

std::string sanitize_windows_file_name(std::string_view name) {
  std::string out(name);
  std::replace_if(out.begin(), out.end(), is_windows_reserved_name_char, '_');
  return out;
}

// Works on bytes, which is enough for UTF-8: the parts of a multi-byte character are all 0x80 or
// above and are never replaced. Empty, "." and ".." give way to the fallback because joined to a
// folder they would name the folder itself or its parent.
std::string finish_file_name(std::string_view sanitized, std::string_view fallback) {
  std::string name;
  name.reserve(sanitized.size());
  for (const char c : sanitized) {
    const auto byte = static_cast<unsigned char>(c);
    name += (byte < 0x20 || byte == 0x7F || c == '/') ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..")
    name = fallback;
  if (name.size() <= kMaxFileNameBytes)
    return name;
  const auto [stem, suffix] = split_extension(name);
  return fit_name(stem, {}, suffix);
}

// The first candidate is the name itself, so numbering starts at 2: "foto.jpg" is followed by
// "foto-2.jpg". The number goes before the extension, and a long stem is shortened to make room
// for it.
std::string numbered_file_name(std::string_view name, int n) {
  if (n <= 1)
    return std::string(name);
  auto [stem, suffix] = split_extension(name);
  if (stem.empty())
    stem = "anexo";
  return fit_name(stem, fmt::format("-{}", n), suffix);
}

Result<CreatedFile> create_unique_file(const std::filesystem::path& folder,
                                       std::string_view raw_name, const FileNameSanitizer& sanitize,
                                       std::string_view fallback) {
  const std::string name = finish_file_name(sanitize(raw_name), fallback);
  for (int n = 1; n <= kFileNameCandidates; ++n) {
    std::filesystem::path path = folder / numbered_file_name(name, n);
    // O_EXCL makes the existence test and the creation one step; with it even a dangling link
    // counts as taken, and O_NOFOLLOW keeps that so should the flags ever change.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
      return CreatedFile{std::move(path), UniqueFd(fd)};
    // Only a taken name is worth another number; other errors, such as a missing folder or a full
    // disk, end the search at once.
    if (errno != EEXIST)
      return fail(ErrorKind::storage, io_error_text(errno));
  }
  return fail(ErrorKind::storage,
              fmt::format("Não há um nome livre para o anexo \"{}\" na pasta de anexos.", name));
}

// Success means written and closed without error. On failure the entry made by create_unique_file
// is removed, so no partial file keeps the name.
Result<void> fill_new_file(CreatedFile& file, const FileWriter& write) {
  Result<void> written = write(file.fd.get());
  if (written && file.fd.reset() != 0)
    written = fail(ErrorKind::storage, io_error_text(errno));
  if (!written) {
    // Closes after a failed write; after a failed close the descriptor is already -1 and this does
    // nothing.
    file.fd.reset();
    ::unlink(file.path.c_str());
  }
  return written;
}

Result<void> write_new_file(CreatedFile& file, std::string_view bytes) {
  return fill_new_file(file, [bytes](int fd) { return write_all(fd, bytes); });
}

Result<std::filesystem::path> write_unique_file(const std::filesystem::path& folder,
                                                std::string_view raw_name,
                                                const FileNameSanitizer& sanitize,
                                                std::string_view fallback, std::string_view bytes) {
  KALVO_TRY(CreatedFile file, create_unique_file(folder, raw_name, sanitize, fallback));
  KALVO_CHECK(write_new_file(file, bytes));
  // Moved out only now, because a failed write still needs the path to unlink the file.
  return std::move(file.path);
}

PendingFile::PendingFile(std::filesystem::path folder, std::filesystem::path hidden, UniqueFd fd)
    : folder_(std::move(folder)), hidden_(std::move(hidden)), fd_(std::move(fd)) {}

// The hidden path is exchanged for an empty one, since a moved-from path has no guaranteed value
// and the other object's destructor would unlink whatever remained there.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(std::move(other.folder_)), hidden_(std::exchange(other.hidden_, {})),
      fd_(std::move(other.fd_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // Releases this object's own file first. UniqueFd's move assignment swaps, so after this drop
    // the other object receives -1 and not a live descriptor.
    drop();
    folder_ = std::move(other.folder_);
    hidden_ = std::exchange(other.hidden_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

PendingFile::~PendingFile() {
  drop();
}

// Abandons the temporary entry. A file without an entry disappears when its descriptor closes; a
// hidden one must be unlinked. Clearing the path makes repeated calls harmless.
void PendingFile::drop() {
  fd_.reset();
  if (!hidden_.empty())
    ::unlink(hidden_.c_str());
  hidden_.clear();
}

Result<PendingFile> PendingFile::create(const std::filesystem::path& folder) {
  // The file gets no directory entry, so a process that dies midway leaves nothing behind. Leaving
  // out O_EXCL matters here: with O_TMPFILE that flag would forbid linking the file later.
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0)
    return PendingFile(folder, {}, UniqueFd(unnamed));
  // EISDIR, EOPNOTSUPP or EINVAL: this file system cannot hold a file without an entry.
  if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC ||
      errno == EDQUOT)
    return fail(ErrorKind::storage, io_error_text(errno));
  // mkostemps replaces the six X in place, so the string must be writable and afterwards holds the
  // real path. The 5 is the length of ".part". Staying in the target folder keeps the later hard
  // link within one file system.
  std::string hidden = (folder / ".kalvo-XXXXXX.part").string();
  const int fd = ::mkostemps(hidden.data(), 5, O_CLOEXEC);
  if (fd < 0)
    return fail(ErrorKind::storage, io_error_text(errno));
  return PendingFile(folder, std::filesystem::path(hidden), UniqueFd(fd));
}

// Ends the pending state whatever the outcome: each return follows a drop, so the object holds no
// file afterwards. The descriptor stays open until a link succeeds, because an unnamed file exists
// only through it.
Result<std::filesystem::path> PendingFile::name(std::string_view raw_name,
                                                const FileNameSanitizer& sanitize,
                                                std::string_view fallback) {
  const std::string name = finish_file_name(sanitize(raw_name), fallback);
  // A file without an entry is reached through its descriptor's link in /proc.
  const std::string source =
      hidden_.empty() ? fmt::format("/proc/self/fd/{}", fd_.get()) : hidden_.string();
  const int flags = hidden_.empty() ? AT_SYMLINK_FOLLOW : 0;
  for (int n = 1; n <= kFileNameCandidates; ++n) {
    std::filesystem::path path = folder_ / numbered_file_name(name, n);
    // A hard link never replaces what exists, dangling links included.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), flags) == 0) {
      // Closing can reveal a delayed write error, and by now the final name exists, so that entry
      // has to be removed too.
      if (fd_.reset() != 0) {
        // Saved first because the unlink and close calls that follow may overwrite errno.
        const int error = errno;
        ::unlink(path.c_str());
        drop();
        return fail(ErrorKind::storage, io_error_text(error));
      }
      // Removes the hidden entry, if there was one; the content lives on under its new link.
      drop();
      return path;
    }
    if (errno != EEXIST) {
      const int error = errno;
      drop();
      return fail(ErrorKind::storage, io_error_text(error));
    }
  }
  drop();
  return fail(ErrorKind::storage,
              fmt::format("Não há um nome livre para o anexo \"{}\" na pasta de anexos.", name));
}

} // namespace kalvo::common
