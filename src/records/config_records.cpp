/*
 * Defines the named readers and writers that the header declares for each configuration section,
 * for the whole configuration document and for the separate OAuth settings file.
 */
#include "records/config_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(theme_config, ThemeConfig);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_oauth_config, GoogleOAuthConfig);
KALVO_RECORD_FUNCTION_DEFINITIONS(global_sync_config, GlobalSyncConfig);
KALVO_RECORD_FUNCTION_DEFINITIONS(notification_config, NotificationConfig);
KALVO_RECORD_FUNCTION_DEFINITIONS(update_config, UpdateConfig);
KALVO_RECORD_FUNCTION_DEFINITIONS(app_config, AppConfig);
KALVO_RECORD_FUNCTION_DEFINITIONS(app_settings, AppSettings);

} // namespace kalvo::records
