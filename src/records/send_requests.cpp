// The named readers and writers of the records in send_requests.h, made once here.

#include "records/send_requests.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(outgoing_attachment, OutgoingAttachment);
KALVO_DEFINE_RECORD_FUNCTIONS(send_email_request, SendEmailRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(connection_test_request, ConnectionTestRequest);

} // namespace kalvo::records
