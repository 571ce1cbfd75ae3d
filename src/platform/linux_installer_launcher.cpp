/*
 * Answers every launch request with kLaunchNoAssociation, ignoring both the path and the
 * arguments.
 */
#include "platform/linux_installer_launcher.h"

namespace kalvo::platform {

long LinuxInstallerLauncher::launch_elevated(const std::filesystem::path&,
                                             const std::vector<std::string>&) {
  return kLaunchNoAssociation;
}

} // namespace kalvo::platform
