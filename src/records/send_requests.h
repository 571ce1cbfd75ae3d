#pragma once

// Outgoing mail and server tests: the requests of `send_smtp_message` and of the IMAP and SMTP
// connection tests, and the attachment record that `prepare_compose_attachments` writes and a
// later send reads back unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/defaults.h"
#include "records/record.h"

namespace kalvo::records {

struct OutgoingAttachment {
  std::string name;
  std::string mimeType;
  std::uint64_t sizeBytes = 0;
  std::string dataBase64; // standard Base64 with padding
  friend bool operator==(const OutgoingAttachment&, const OutgoingAttachment&) = default;
};

// `cc` and `bcc` have defaults but stand before the required `subject` and `body`, so an array
// form always carries them.
struct SendEmailRequest {
  std::string accountId;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body; // HTML
  std::vector<OutgoingAttachment> attachments;
  // A reply's threading: the Message-ID of the message answered, and the References it goes
  // out with (the answered message's own, then its Message-ID). Absent for a new message.
  std::optional<std::string> inReplyTo{};
  std::optional<std::string> references{};
  friend bool operator==(const SendEmailRequest&, const SendEmailRequest&) = default;
};

// `test_imap_connection` and `test_smtp_connection`. With a `secret` that is not empty, both
// log in as `username`; without one they only read the greeting.
struct ConnectionTestRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string security = default_security();
  std::string username;
  std::optional<std::string> secret;
  friend bool operator==(const ConnectionTestRequest&, const ConnectionTestRequest&) = default;
};

template <> struct Record<OutgoingAttachment> {
  static constexpr std::string_view name = "OutgoingAttachment";
  static constexpr auto fields = Fields{
      required("name", &OutgoingAttachment::name),
      required("mimeType", &OutgoingAttachment::mimeType),
      required("sizeBytes", &OutgoingAttachment::sizeBytes),
      required("dataBase64", &OutgoingAttachment::dataBase64),
  };
};

template <> struct Record<SendEmailRequest> {
  static constexpr std::string_view name = "SendEmailRequest";
  static constexpr auto fields = Fields{
      required("accountId", &SendEmailRequest::accountId),
      required("to", &SendEmailRequest::to),
      defaulted("cc", &SendEmailRequest::cc),
      defaulted("bcc", &SendEmailRequest::bcc),
      required("subject", &SendEmailRequest::subject),
      required("body", &SendEmailRequest::body),
      defaulted("attachments", &SendEmailRequest::attachments),
      defaulted("inReplyTo", &SendEmailRequest::inReplyTo),
      defaulted("references", &SendEmailRequest::references),
  };
};

template <> struct Record<ConnectionTestRequest> {
  static constexpr std::string_view name = "ConnectionTestRequest";
  static constexpr bool holds_secrets = true;
  static constexpr auto fields = Fields{
      required("host", &ConnectionTestRequest::host),
      required("port", &ConnectionTestRequest::port),
      defaulted("security", &ConnectionTestRequest::security),
      defaulted("username", &ConnectionTestRequest::username),
      defaulted("secret", &ConnectionTestRequest::secret),
  };
};

// read_outgoing_attachment, read_outgoing_attachment_object, read_outgoing_attachment_array,
// read_outgoing_attachment_value, read_list_of_outgoing_attachment,
// read_list_of_outgoing_attachment_value, match_outgoing_attachment_field,
// write_outgoing_attachment, write_outgoing_attachment_pretty
KALVO_RECORD_FUNCTIONS(outgoing_attachment, OutgoingAttachment);

// read_send_email_request, read_send_email_request_object, read_send_email_request_array,
// read_send_email_request_value, read_list_of_send_email_request,
// read_list_of_send_email_request_value, match_send_email_request_field, write_send_email_request,
// write_send_email_request_pretty
KALVO_RECORD_FUNCTIONS(send_email_request, SendEmailRequest);

// read_connection_test_request, read_connection_test_request_object,
// read_connection_test_request_array, read_connection_test_request_value,
// read_list_of_connection_test_request, read_list_of_connection_test_request_value,
// match_connection_test_request_field, write_connection_test_request,
// write_connection_test_request_pretty
KALVO_RECORD_FUNCTIONS(connection_test_request, ConnectionTestRequest);

// The reply of `prepare_compose_attachments`: a compact JSON array, "[]" when empty.
void write_outgoing_attachment_list(std::string& out,
                                    const std::vector<OutgoingAttachment>& attachments);
std::string write_outgoing_attachment_list(const std::vector<OutgoingAttachment>& attachments);

} // namespace kalvo::records
