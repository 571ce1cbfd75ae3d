#pragma once

// Starting a downloaded installer with administrator rights. The updater sees only this
// interface; the composition root hands in the desktop's launcher and tests a recording one.

#include <filesystem>
#include <string>
#include <vector>

namespace kalvo::platform {

// The answers of a launch, in the numbering the updater's messages are written for: above 32 the
// installer was started; 2 the installer file does not exist; 5 starting it was refused; 8 not
// enough memory; 31 nothing on this machine can start it elevated; other values up to 32 any
// other failure.
inline constexpr long kLaunchStarted = 42;
inline constexpr long kLaunchFileNotFound = 2;
inline constexpr long kLaunchAccessDenied = 5;
inline constexpr long kLaunchOutOfMemory = 8;
inline constexpr long kLaunchNoAssociation = 31;
inline constexpr long kLaunchFailed = 32;

class InstallerLauncher {
public:
  virtual ~InstallerLauncher() = default;
  // Whether this system can run the installers the updater downloads (Windows programs). When it
  // cannot, the updater never calls launch_elevated and says that installing is not available.
  virtual bool can_launch() const = 0;
  // Starts `installer` elevated with `arguments` and returns at once, without waiting for it to
  // end; answers one of the codes above. `installer` is an absolute path.
  virtual long launch_elevated(const std::filesystem::path& installer,
                               const std::vector<std::string>& arguments) = 0;
};

} // namespace kalvo::platform
