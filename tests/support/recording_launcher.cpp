/*
 * Copies an installer's bytes, mode and arguments at the moment of launch, so a test can check
 * them after the file has changed or gone.
 */
#include "tests/support/recording_launcher.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kalvo::test_support {

long RecordingLauncher::launch_elevated(const std::filesystem::path& installer,
                                        const std::vector<std::string>& arguments) {
  Launch launch{installer, arguments, {}, 0};
  std::ifstream file(installer, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  launch.content = content.str();
  struct stat info {};
  // A missing file is still recorded, with mode 0 and empty content.
  if (::stat(installer.c_str(), &info) == 0)
    launch.mode = info.st_mode & 07777;
  std::lock_guard lock(mutex_);
  launches_.push_back(std::move(launch));
  return code_;
}

} // namespace kalvo::test_support
