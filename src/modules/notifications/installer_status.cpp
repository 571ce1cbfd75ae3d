/*
 * Fills the installer record from two sources: build constants for the expected installation, and
 * lookups on the given environment for the data paths.
 */
#include "modules/notifications/installer_status.h"

#include "common/build_settings.h"
#include "modules/settings/data_folder.h"

namespace kalvo::notifications {

records::InstallerStatus get_installer_status(const common::Environment& environment) {
  // Designated initializers must keep the order in which the record declares its fields.
  return records::InstallerStatus{
      .expectedInstallDir = common::kExpectedInstallDir,
      .expectedUninstallerPath = common::kExpectedUninstallerPath,
      .dataDir = settings::resolve_app_data_dir(environment).string(),
      .configPath = settings::resolve_config_path(environment).string(),
      .databasePath = settings::resolve_cache_database_path(environment).string(),
      .installerTarget = common::kInstallerTarget,
  };
}

} // namespace kalvo::notifications
