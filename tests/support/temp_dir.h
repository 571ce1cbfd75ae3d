#pragma once

// A fresh folder under the system's temp folder for one test, removed with everything in it.

#include <filesystem>
#include <string>

namespace kalvo::test_support {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

} // namespace kalvo::test_support
