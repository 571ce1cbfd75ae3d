#pragma once

// Files saved under names that come from mail. A name is made safe as one entry of a folder, and
// the file is created under the first free candidate, exclusively: nothing that exists is
// replaced and no symbolic link is followed, so a name can never write outside its folder.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace kalvo::common {

// The longest name most file systems take for one folder entry.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// Candidates tried for one name: the name itself, then "{stem}-2{suffix}" to "{stem}-999{suffix}".
inline constexpr int kFileNameCandidates = 999;

// Whether `c` is one of the characters a Windows file name cannot hold: " * / : < > ? \ |.
bool is_windows_reserved_name_char(char c);
// Each of those characters becomes "_"; every other character stays.
std::string sanitize_windows_file_name(std::string_view name);

// A caller's own rule for the characters of a name (which are replaced, whether it trims).
using FileNameSanitizer = std::function<std::string(std::string_view)>;

// Makes an already sanitised name usable as one folder entry: control characters (NUL included)
// and "/" become "_", a name that is "", "." or ".." becomes `fallback`, and a name longer than
// 255 bytes is cut on a UTF-8 character boundary, keeping its extension.
std::string finish_file_name(std::string_view sanitized, std::string_view fallback);

// Candidate `n` (1 to kFileNameCandidates) for a finished name: the name itself for 1, otherwise
// "{stem}-{n}{suffix}". The extension is the text after the last "."; a name whose only "." is
// its first character has none; an empty stem becomes "anexo". The stem is cut so that the
// candidate keeps within 255 bytes.
std::string numbered_file_name(std::string_view name, int n);

struct CreatedFile {
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates a new, empty file in `folder` (which must exist) under the first free candidate of
// finish_file_name(sanitize(raw_name), fallback). A candidate at which any entry exists, a
// symbolic link included, is passed over. Fails with ErrorKind::storage on an I/O error, and
// when every candidate is taken.
Result<CreatedFile> create_unique_file(const std::filesystem::path& folder,
                                       std::string_view raw_name, const FileNameSanitizer& sanitize,
                                       std::string_view fallback);

// Runs `write` on the descriptor of a file create_unique_file made, then closes it. A failed
// write or close removes the file, so no cut-off copy is left under its name.
using FileWriter = std::function<Result<void>(int fd)>;
Result<void> fill_new_file(CreatedFile& file, const FileWriter& write);

// fill_new_file with all of `bytes`.
Result<void> write_new_file(CreatedFile& file, std::string_view bytes);

// create_unique_file, then writes `bytes` to the new file and closes it. A failed write removes
// the file it created, so no cut-off copy is left under the name.
Result<std::filesystem::path> write_unique_file(const std::filesystem::path& folder,
                                                std::string_view raw_name,
                                                const FileNameSanitizer& sanitize,
                                                std::string_view fallback, std::string_view bytes);

// A file written in a folder before it has a name there: until `name_pending_file` gives it one,
// no entry of the folder shows its bytes, so a write cut short (a dropped connection, a full
// disk, the process killed) never leaves a partial copy under a name. Where the file system
// offers it the file has no entry at all (O_TMPFILE); elsewhere it is a hidden ".kalvo-*.part"
// entry, removed when the file is dropped. Destroying an unnamed file drops it.
class PendingFile {
public:
  // A new, empty pending file in `folder`, which must exist. I/O errors as ErrorKind::storage.
  static Result<PendingFile> create(const std::filesystem::path& folder);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  ~PendingFile();

  int fd() const { return fd_.get(); }
  Result<void> write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

  // Gives the complete file the first free candidate of finish_file_name(sanitize(raw_name),
  // fallback), as create_unique_file chooses it: nothing that exists is replaced and no link is
  // followed. Then closes it. A failure drops the file. Once only.
  Result<std::filesystem::path> name(std::string_view raw_name, const FileNameSanitizer& sanitize,
                                     std::string_view fallback);

private:
  PendingFile(std::filesystem::path folder, std::filesystem::path hidden, UniqueFd fd);
  void drop();

  std::filesystem::path folder_;
  std::filesystem::path hidden_; // empty for a file without an entry
  UniqueFd fd_;
};

} // namespace kalvo::common
