/*
 * Defines both writer overloads of two write-only records and checks their tables at compile time.
 */
#include "records/notification_records.h"

namespace kalvo::records {

KALVO_RESULT_WRITER_DEFINITIONS(mail_notification_action, MailNotificationAction);
KALVO_RESULT_WRITER_DEFINITIONS(installer_status, InstallerStatus);

} // namespace kalvo::records
