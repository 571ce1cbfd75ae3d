// The named readers and writers of the records in message_requests.h, made once here.

#include "records/message_requests.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(delete_message_request, DeleteMessageRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(download_attachments_request, DownloadAttachmentsRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(message_read_request, MessageReadRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(message_important_request, MessageImportantRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(move_message_request, MoveMessageRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(empty_trash_request, EmptyTrashRequest);

} // namespace kalvo::records
