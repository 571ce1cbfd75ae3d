/*
 * Instantiates the named readers and writers of the six message and trash requests; each use also
 * ends in a static_assert, so a field table that fails check_table stops the build.
 */
#include "records/message_requests.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(delete_message_request, DeleteMessageRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(download_attachments_request, DownloadAttachmentsRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(message_read_request, MessageReadRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(message_important_request, MessageImportantRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(move_message_request, MoveMessageRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(empty_trash_request, EmptyTrashRequest);

} // namespace kalvo::records
