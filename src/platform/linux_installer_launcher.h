#pragma once

// The Linux installer launcher. The update server publishes a Windows installer, which cannot
// run here, and the verified file lies in a folder the user can write, from which nothing may be
// started with administrator rights: so this launcher starts nothing and says so.

#include "platform/installer_launcher.h"

namespace kalvo::platform {

class LinuxInstallerLauncher final : public InstallerLauncher {
public:
  bool can_launch() const override { return false; }
  // Starts nothing: kLaunchNoAssociation.
  long launch_elevated(const std::filesystem::path& installer,
                       const std::vector<std::string>& arguments) override;
};

} // namespace kalvo::platform
