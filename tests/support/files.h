#pragma once

// Whole-file reads and writes for arranging and checking a test's files.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kalvo::test_support {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates the parent folders and replaces the file with `content`.
void write_file(const std::filesystem::path& path, std::string_view content);
// The permission bits of the file (0 when it does not exist).
unsigned mode_of(const std::filesystem::path& path);
// The file's inode number, which a file replaced by another changes (0 when it does not exist).
ino_t inode_of(const std::filesystem::path& path);

} // namespace kalvo::test_support
