// The named readers and writers of the records in notification_records.h, made once here.

#include "records/notification_records.h"

namespace kalvo::records {

KALVO_DEFINE_RESULT_WRITERS(mail_notification_action, MailNotificationAction);
KALVO_DEFINE_RESULT_WRITERS(installer_status, InstallerStatus);

} // namespace kalvo::records
