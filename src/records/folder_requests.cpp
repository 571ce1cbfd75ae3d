/*
 * Defines the named readers and writers of the search, folder deletion and notification requests.
 */
#include "records/folder_requests.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(search_request, SearchRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(delete_custom_folder_request, DeleteCustomFolderRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(mail_notification_request, MailNotificationRequest);

} // namespace kalvo::records
