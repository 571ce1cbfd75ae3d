#pragma once

// The Linux installer launcher: polkit's elevation prompt through `pkexec`.

#include "common/environment.h"
#include "platform/installer_launcher.h"

namespace kalvo::platform {

// Spawns `pkexec {installer} {arguments...}`, found on the PATH of `environment` (read at each
// launch), without a shell, in a session of its own, and lets it run on: the process is reaped
// by the system, never waited for. A refusal in the polkit prompt comes after the launch has
// answered, so it is never reported as code 5.
class PkexecInstallerLauncher final : public InstallerLauncher {
public:
  explicit PkexecInstallerLauncher(const common::Environment& environment)
      : environment_(environment) {}

  long launch_elevated(const std::filesystem::path& installer,
                       const std::vector<std::string>& arguments) override;

private:
  const common::Environment& environment_;
};

} // namespace kalvo::platform
