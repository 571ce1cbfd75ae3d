// The named readers and writers of the records in gmail_api_records.h, made once here.

#include "records/gmail_api_records.h"

namespace kalvo::records {

// Each line must use the same name and type as its KALVO_RECORD_FUNCTIONS line in the header.
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_profile, GmailProfile);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_label, GmailLabel);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_label_list, GmailLabelList);
// This is one label of the list on the next line; unlike GmailLabel, it accepts a missing id.
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_label_response, GmailLabelResponse);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_labels_response, GmailLabelsResponse);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_message_ref, GmailMessageRef);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_message_list, GmailMessageList);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_header, GmailHeader);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_body, GmailBody);
// The payload holds a vector of its own type, so reading it recurses through nested parts.
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_payload, GmailPayload);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_message, GmailMessage);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_attachment_response, GmailAttachmentResponse);
// A history entry reaches its message id through this wrapper, whose `message` key is required.
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_message_added, GmailMessageAdded);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_history, GmailHistory);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_history_list, GmailHistoryList);
KALVO_DEFINE_RECORD_FUNCTIONS(gmail_send_response, GmailSendResponse);

} // namespace kalvo::records
