#include "modules/settings/storage.h"

#include "modules/settings/app_settings.h"
#include "modules/settings/config_writer.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/file_store.h"
#include "modules/settings/legacy_migration.h"
#include "modules/settings/storage_services.h"

namespace kalvo::settings {

Result<void> prepare_app_storage(const Context& context) {
  detail::ConfigFilesLock lock(context.environment);
  const auto folder = resolve_app_data_dir(context.environment);
  KALVO_CHECK(detail::create_private_dirs(folder));
  KALVO_CHECK(migrate_legacy_storage(context, folder));

  const auto config_path = resolve_config_path(context.environment);
  KALVO_CHECK(detail::create_private_dirs(config_path.parent_path()));
  // An existing file is left to the load, even when it is empty or broken.
  if (!detail::path_exists(config_path))
    KALVO_CHECK(save_app_config_file(context, records::default_app_config()));

  KALVO_CHECK(detail::prepare_app_settings(context));
  return context.storage.open_cache_database(
      resolve_cache_database_path(context.environment).string());
}

void remove_interrupted_saves(const Context& context) {
  // None is in use now: every save runs under this lock, in this process and in any other.
  detail::ConfigFilesLock lock(context.environment);
  detail::remove_leftover_temporary_files(resolve_config_path(context.environment));
  detail::remove_leftover_temporary_files(resolve_settings_path(context.environment));
}

} // namespace kalvo::settings
