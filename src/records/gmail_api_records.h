#pragma once

// The system's views of the Gmail REST API's response bodies: profile, labels, message lists,
// messages with their tree of parts, attachment content, history and the answer to sending. Each
// holds only the keys the system uses; Google's other keys are skipped. They are only read.
// History ids and the internal date arrive as JSON strings and stay texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"

namespace kalvo::records {

// The profile as the Gmail client reads it (the sign-in reads GmailProfileResponse).
struct GmailProfile {
  std::string historyId;
  friend bool operator==(const GmailProfile&, const GmailProfile&) = default;
};

struct GmailLabel {
  std::string id;
  std::string name;
  std::string type; // "system" for Gmail's own labels
  friend bool operator==(const GmailLabel&, const GmailLabel&) = default;
};

struct GmailLabelList {
  std::vector<GmailLabel> labels;
  friend bool operator==(const GmailLabelList&, const GmailLabelList&) = default;
};

// The label list as the account test reads it: ids alone, nothing required.
struct GmailLabelResponse {
  std::string id;
  friend bool operator==(const GmailLabelResponse&, const GmailLabelResponse&) = default;
};

struct GmailLabelsResponse {
  std::vector<GmailLabelResponse> labels;
  friend bool operator==(const GmailLabelsResponse&, const GmailLabelsResponse&) = default;
};

struct GmailMessageRef {
  std::string id;
  friend bool operator==(const GmailMessageRef&, const GmailMessageRef&) = default;
};

// Only the first page is ever read, so the page token is not kept.
struct GmailMessageList {
  std::vector<GmailMessageRef> messages;
  friend bool operator==(const GmailMessageList&, const GmailMessageList&) = default;
};

struct GmailHeader {
  std::string name;
  std::string value;
  friend bool operator==(const GmailHeader&, const GmailHeader&) = default;
};

struct GmailBody {
  std::optional<std::string> data; // URL-safe Base64
  std::optional<std::string> attachmentId;
  std::optional<std::uint64_t> size;
  friend bool operator==(const GmailBody&, const GmailBody&) = default;
};

// One part of a message; parts nest to any depth below the reader's nesting limit.
struct GmailPayload {
  std::string mimeType;
  std::string filename;
  std::vector<GmailHeader> headers;
  std::optional<GmailBody> body;
  std::vector<GmailPayload> parts;
  friend bool operator==(const GmailPayload&, const GmailPayload&) = default;
};

struct GmailMessage {
  std::string id;
  std::vector<std::string> labelIds;
  std::string snippet;
  std::optional<std::string> internalDate; // milliseconds since the epoch, as text
  std::optional<GmailPayload> payload;
  friend bool operator==(const GmailMessage&, const GmailMessage&) = default;
};

struct GmailAttachmentResponse {
  std::string data; // URL-safe Base64
  friend bool operator==(const GmailAttachmentResponse&, const GmailAttachmentResponse&) = default;
};

struct GmailMessageAdded {
  GmailMessageRef message;
  friend bool operator==(const GmailMessageAdded&, const GmailMessageAdded&) = default;
};

struct GmailHistory {
  std::vector<GmailMessageAdded> messagesAdded;
  friend bool operator==(const GmailHistory&, const GmailHistory&) = default;
};

struct GmailHistoryList {
  std::vector<GmailHistory> history;
  std::optional<std::string> nextPageToken;
  std::optional<std::string> historyId;
  friend bool operator==(const GmailHistoryList&, const GmailHistoryList&) = default;
};

struct GmailSendResponse {
  std::string id;
  friend bool operator==(const GmailSendResponse&, const GmailSendResponse&) = default;
};

template <> struct Record<GmailProfile> {
  static constexpr std::string_view name = "GmailProfile";
  static constexpr auto fields = Fields{
      required("historyId", &GmailProfile::historyId),
  };
};

template <> struct Record<GmailLabel> {
  static constexpr std::string_view name = "GmailLabel";
  static constexpr auto fields = Fields{
      required("id", &GmailLabel::id),
      required("name", &GmailLabel::name),
      defaulted("type", &GmailLabel::type),
  };
};

template <> struct Record<GmailLabelList> {
  static constexpr std::string_view name = "GmailLabelList";
  static constexpr auto fields = Fields{
      defaulted("labels", &GmailLabelList::labels),
  };
};

template <> struct Record<GmailLabelResponse> {
  static constexpr std::string_view name = "GmailLabelResponse";
  static constexpr auto fields = Fields{
      defaulted("id", &GmailLabelResponse::id),
  };
};

template <> struct Record<GmailLabelsResponse> {
  static constexpr std::string_view name = "GmailLabelsResponse";
  static constexpr auto fields = Fields{
      defaulted("labels", &GmailLabelsResponse::labels),
  };
};

template <> struct Record<GmailMessageRef> {
  static constexpr std::string_view name = "GmailMessageRef";
  static constexpr auto fields = Fields{
      required("id", &GmailMessageRef::id),
  };
};

template <> struct Record<GmailMessageList> {
  static constexpr std::string_view name = "GmailMessageList";
  static constexpr auto fields = Fields{
      defaulted("messages", &GmailMessageList::messages),
  };
};

template <> struct Record<GmailHeader> {
  static constexpr std::string_view name = "GmailHeader";
  static constexpr auto fields = Fields{
      required("name", &GmailHeader::name),
      required("value", &GmailHeader::value),
  };
};

template <> struct Record<GmailBody> {
  static constexpr std::string_view name = "GmailBody";
  static constexpr auto fields = Fields{
      defaulted("data", &GmailBody::data),
      defaulted("attachmentId", &GmailBody::attachmentId),
      defaulted("size", &GmailBody::size),
  };
};

template <> struct Record<GmailPayload> {
  static constexpr std::string_view name = "GmailPayload";
  static constexpr auto fields = Fields{
      defaulted("mimeType", &GmailPayload::mimeType),
      defaulted("filename", &GmailPayload::filename),
      defaulted("headers", &GmailPayload::headers),
      defaulted("body", &GmailPayload::body),
      defaulted("parts", &GmailPayload::parts),
  };
};

template <> struct Record<GmailMessage> {
  static constexpr std::string_view name = "GmailMessage";
  static constexpr auto fields = Fields{
      required("id", &GmailMessage::id),
      defaulted("labelIds", &GmailMessage::labelIds),
      defaulted("snippet", &GmailMessage::snippet),
      defaulted("internalDate", &GmailMessage::internalDate),
      defaulted("payload", &GmailMessage::payload),
  };
};

template <> struct Record<GmailAttachmentResponse> {
  static constexpr std::string_view name = "GmailAttachmentResponse";
  static constexpr auto fields = Fields{
      required("data", &GmailAttachmentResponse::data),
  };
};

template <> struct Record<GmailMessageAdded> {
  static constexpr std::string_view name = "GmailMessageAdded";
  static constexpr auto fields = Fields{
      required("message", &GmailMessageAdded::message),
  };
};

template <> struct Record<GmailHistory> {
  static constexpr std::string_view name = "GmailHistory";
  static constexpr auto fields = Fields{
      defaulted("messagesAdded", &GmailHistory::messagesAdded),
  };
};

template <> struct Record<GmailHistoryList> {
  static constexpr std::string_view name = "GmailHistoryList";
  static constexpr auto fields = Fields{
      defaulted("history", &GmailHistoryList::history),
      defaulted("nextPageToken", &GmailHistoryList::nextPageToken),
      defaulted("historyId", &GmailHistoryList::historyId),
  };
};

template <> struct Record<GmailSendResponse> {
  static constexpr std::string_view name = "GmailSendResponse";
  static constexpr auto fields = Fields{
      defaulted("id", &GmailSendResponse::id),
  };
};

// read_gmail_profile, read_gmail_profile_object, read_gmail_profile_array,
// read_gmail_profile_value, read_list_of_gmail_profile, read_list_of_gmail_profile_value,
// match_gmail_profile_field, write_gmail_profile, write_gmail_profile_pretty
KALVO_RECORD_FUNCTIONS(gmail_profile, GmailProfile);

// read_gmail_label, read_gmail_label_object, read_gmail_label_array, read_gmail_label_value,
// read_list_of_gmail_label, read_list_of_gmail_label_value, match_gmail_label_field,
// write_gmail_label, write_gmail_label_pretty
KALVO_RECORD_FUNCTIONS(gmail_label, GmailLabel);

// read_gmail_label_list, read_gmail_label_list_object, read_gmail_label_list_array,
// read_gmail_label_list_value, read_list_of_gmail_label_list, read_list_of_gmail_label_list_value,
// match_gmail_label_list_field, write_gmail_label_list, write_gmail_label_list_pretty
KALVO_RECORD_FUNCTIONS(gmail_label_list, GmailLabelList);

// read_gmail_label_response, read_gmail_label_response_object, read_gmail_label_response_array,
// read_gmail_label_response_value, read_list_of_gmail_label_response,
// read_list_of_gmail_label_response_value, match_gmail_label_response_field,
// write_gmail_label_response, write_gmail_label_response_pretty
KALVO_RECORD_FUNCTIONS(gmail_label_response, GmailLabelResponse);

// read_gmail_labels_response, read_gmail_labels_response_object, read_gmail_labels_response_array,
// read_gmail_labels_response_value, read_list_of_gmail_labels_response,
// read_list_of_gmail_labels_response_value, match_gmail_labels_response_field,
// write_gmail_labels_response, write_gmail_labels_response_pretty
KALVO_RECORD_FUNCTIONS(gmail_labels_response, GmailLabelsResponse);

// read_gmail_message_ref, read_gmail_message_ref_object, read_gmail_message_ref_array,
// read_gmail_message_ref_value, read_list_of_gmail_message_ref,
// read_list_of_gmail_message_ref_value, match_gmail_message_ref_field, write_gmail_message_ref,
// write_gmail_message_ref_pretty
KALVO_RECORD_FUNCTIONS(gmail_message_ref, GmailMessageRef);

// read_gmail_message_list, read_gmail_message_list_object, read_gmail_message_list_array,
// read_gmail_message_list_value, read_list_of_gmail_message_list,
// read_list_of_gmail_message_list_value, match_gmail_message_list_field, write_gmail_message_list,
// write_gmail_message_list_pretty
KALVO_RECORD_FUNCTIONS(gmail_message_list, GmailMessageList);

// read_gmail_header, read_gmail_header_object, read_gmail_header_array, read_gmail_header_value,
// read_list_of_gmail_header, read_list_of_gmail_header_value, match_gmail_header_field,
// write_gmail_header, write_gmail_header_pretty
KALVO_RECORD_FUNCTIONS(gmail_header, GmailHeader);

// read_gmail_body, read_gmail_body_object, read_gmail_body_array, read_gmail_body_value,
// read_list_of_gmail_body, read_list_of_gmail_body_value, match_gmail_body_field, write_gmail_body,
// write_gmail_body_pretty
KALVO_RECORD_FUNCTIONS(gmail_body, GmailBody);

// read_gmail_payload, read_gmail_payload_object, read_gmail_payload_array,
// read_gmail_payload_value, read_list_of_gmail_payload, read_list_of_gmail_payload_value,
// match_gmail_payload_field, write_gmail_payload, write_gmail_payload_pretty
KALVO_RECORD_FUNCTIONS(gmail_payload, GmailPayload);

// read_gmail_message, read_gmail_message_object, read_gmail_message_array,
// read_gmail_message_value, read_list_of_gmail_message, read_list_of_gmail_message_value,
// match_gmail_message_field, write_gmail_message, write_gmail_message_pretty
KALVO_RECORD_FUNCTIONS(gmail_message, GmailMessage);

// read_gmail_attachment_response, read_gmail_attachment_response_object,
// read_gmail_attachment_response_array, read_gmail_attachment_response_value,
// read_list_of_gmail_attachment_response, read_list_of_gmail_attachment_response_value,
// match_gmail_attachment_response_field, write_gmail_attachment_response,
// write_gmail_attachment_response_pretty
KALVO_RECORD_FUNCTIONS(gmail_attachment_response, GmailAttachmentResponse);

// read_gmail_message_added, read_gmail_message_added_object, read_gmail_message_added_array,
// read_gmail_message_added_value, read_list_of_gmail_message_added,
// read_list_of_gmail_message_added_value, match_gmail_message_added_field,
// write_gmail_message_added, write_gmail_message_added_pretty
KALVO_RECORD_FUNCTIONS(gmail_message_added, GmailMessageAdded);

// read_gmail_history, read_gmail_history_object, read_gmail_history_array,
// read_gmail_history_value, read_list_of_gmail_history, read_list_of_gmail_history_value,
// match_gmail_history_field, write_gmail_history, write_gmail_history_pretty
KALVO_RECORD_FUNCTIONS(gmail_history, GmailHistory);

// read_gmail_history_list, read_gmail_history_list_object, read_gmail_history_list_array,
// read_gmail_history_list_value, read_list_of_gmail_history_list,
// read_list_of_gmail_history_list_value, match_gmail_history_list_field, write_gmail_history_list,
// write_gmail_history_list_pretty
KALVO_RECORD_FUNCTIONS(gmail_history_list, GmailHistoryList);

// read_gmail_send_response, read_gmail_send_response_object, read_gmail_send_response_array,
// read_gmail_send_response_value, read_list_of_gmail_send_response,
// read_list_of_gmail_send_response_value, match_gmail_send_response_field,
// write_gmail_send_response, write_gmail_send_response_pretty
KALVO_RECORD_FUNCTIONS(gmail_send_response, GmailSendResponse);

} // namespace kalvo::records
