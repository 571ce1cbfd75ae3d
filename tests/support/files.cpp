/*
 * Moves whole files as raw bytes and reads their metadata; a failed read or lookup yields an empty
 * string or 0, not an exception.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace kalvo::test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return 0;
  // Drops the file type and keeps the permission, set-ID and sticky bits: a regular file's 0100644
  // gives 0644.
  return st.st_mode & 07777;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_ino;
}

} // namespace kalvo::test_support
