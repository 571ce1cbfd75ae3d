// The named readers and writers of the records in config_records.h, made once here.

#include "records/config_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(theme_config, ThemeConfig);
KALVO_DEFINE_RECORD_FUNCTIONS(google_oauth_config, GoogleOAuthConfig);
KALVO_DEFINE_RECORD_FUNCTIONS(global_sync_config, GlobalSyncConfig);
KALVO_DEFINE_RECORD_FUNCTIONS(notification_config, NotificationConfig);
KALVO_DEFINE_RECORD_FUNCTIONS(update_config, UpdateConfig);
KALVO_DEFINE_RECORD_FUNCTIONS(app_config, AppConfig);
KALVO_DEFINE_RECORD_FUNCTIONS(app_settings, AppSettings);

} // namespace kalvo::records
