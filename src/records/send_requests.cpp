/*
 * Defines the JSON readers and writers that the header declares for attachments, send requests and
 * connection tests.
 */
#include "records/send_requests.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(outgoing_attachment, OutgoingAttachment);
KALVO_RECORD_FUNCTION_DEFINITIONS(send_email_request, SendEmailRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(connection_test_request, ConnectionTestRequest);

} // namespace kalvo::records
