// The named readers and writers of the records in folder_requests.h, made once here.

#include "records/folder_requests.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(search_request, SearchRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(delete_custom_folder_request, DeleteCustomFolderRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(mail_notification_request, MailNotificationRequest);

} // namespace kalvo::records
