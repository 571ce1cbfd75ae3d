#pragma once

// Requests of the commands that act on one cached message or on an account's trash. Every field
// is required; the texts are passed on as given, and the commands decide what an empty id means.

#include <string>

#include "records/record.h"

namespace kalvo::records {

// `delete_message`.
struct DeleteMessageRequest {
  std::string accountId;
  std::string messageId;
  friend bool operator==(const DeleteMessageRequest&, const DeleteMessageRequest&) = default;
};

// `download_message_attachments` and `prepare_compose_attachments`: the fields of
// DeleteMessageRequest under a name of its own.
struct DownloadAttachmentsRequest {
  std::string accountId;
  std::string messageId;
  friend bool operator==(const DownloadAttachmentsRequest&,
                         const DownloadAttachmentsRequest&) = default;
};

// `mark_message_read`.
struct MessageReadRequest {
  std::string accountId;
  std::string messageId;
  bool isRead = false;
  friend bool operator==(const MessageReadRequest&, const MessageReadRequest&) = default;
};

// `set_message_important`.
struct MessageImportantRequest {
  std::string accountId;
  std::string messageId;
  bool isImportant = false;
  friend bool operator==(const MessageImportantRequest&, const MessageImportantRequest&) = default;
};

// `move_message_to_folder`.
struct MoveMessageRequest {
  std::string accountId;
  std::string messageId;
  std::string destinationFolderId;
  friend bool operator==(const MoveMessageRequest&, const MoveMessageRequest&) = default;
};

// `empty_trash`.
struct EmptyTrashRequest {
  std::string accountId;
  friend bool operator==(const EmptyTrashRequest&, const EmptyTrashRequest&) = default;
};

template <> struct Record<DeleteMessageRequest> {
  static constexpr std::string_view name = "DeleteMessageRequest";
  static constexpr auto fields = Fields{
      required("accountId", &DeleteMessageRequest::accountId),
      required("messageId", &DeleteMessageRequest::messageId),
  };
};

template <> struct Record<DownloadAttachmentsRequest> {
  static constexpr std::string_view name = "DownloadAttachmentsRequest";
  static constexpr auto fields = Fields{
      required("accountId", &DownloadAttachmentsRequest::accountId),
      required("messageId", &DownloadAttachmentsRequest::messageId),
  };
};

template <> struct Record<MessageReadRequest> {
  static constexpr std::string_view name = "MessageReadRequest";
  static constexpr auto fields = Fields{
      required("accountId", &MessageReadRequest::accountId),
      required("messageId", &MessageReadRequest::messageId),
      required("isRead", &MessageReadRequest::isRead),
  };
};

template <> struct Record<MessageImportantRequest> {
  static constexpr std::string_view name = "MessageImportantRequest";
  static constexpr auto fields = Fields{
      required("accountId", &MessageImportantRequest::accountId),
      required("messageId", &MessageImportantRequest::messageId),
      required("isImportant", &MessageImportantRequest::isImportant),
  };
};

template <> struct Record<MoveMessageRequest> {
  static constexpr std::string_view name = "MoveMessageRequest";
  static constexpr auto fields = Fields{
      required("accountId", &MoveMessageRequest::accountId),
      required("messageId", &MoveMessageRequest::messageId),
      required("destinationFolderId", &MoveMessageRequest::destinationFolderId),
  };
};

template <> struct Record<EmptyTrashRequest> {
  static constexpr std::string_view name = "EmptyTrashRequest";
  static constexpr auto fields = Fields{
      required("accountId", &EmptyTrashRequest::accountId),
  };
};

// read_delete_message_request, read_delete_message_request_object,
// read_delete_message_request_array, read_delete_message_request_value,
// read_list_of_delete_message_request, read_list_of_delete_message_request_value,
// match_delete_message_request_field, write_delete_message_request,
// write_delete_message_request_pretty
KALVO_RECORD_FUNCTIONS(delete_message_request, DeleteMessageRequest);

// read_download_attachments_request, read_download_attachments_request_object,
// read_download_attachments_request_array, read_download_attachments_request_value,
// read_list_of_download_attachments_request, read_list_of_download_attachments_request_value,
// match_download_attachments_request_field, write_download_attachments_request,
// write_download_attachments_request_pretty
KALVO_RECORD_FUNCTIONS(download_attachments_request, DownloadAttachmentsRequest);

// read_message_read_request, read_message_read_request_object, read_message_read_request_array,
// read_message_read_request_value, read_list_of_message_read_request,
// read_list_of_message_read_request_value, match_message_read_request_field,
// write_message_read_request, write_message_read_request_pretty
KALVO_RECORD_FUNCTIONS(message_read_request, MessageReadRequest);

// read_message_important_request, read_message_important_request_object,
// read_message_important_request_array, read_message_important_request_value,
// read_list_of_message_important_request, read_list_of_message_important_request_value,
// match_message_important_request_field, write_message_important_request,
// write_message_important_request_pretty
KALVO_RECORD_FUNCTIONS(message_important_request, MessageImportantRequest);

// read_move_message_request, read_move_message_request_object, read_move_message_request_array,
// read_move_message_request_value, read_list_of_move_message_request,
// read_list_of_move_message_request_value, match_move_message_request_field,
// write_move_message_request, write_move_message_request_pretty
KALVO_RECORD_FUNCTIONS(move_message_request, MoveMessageRequest);

// read_empty_trash_request, read_empty_trash_request_object, read_empty_trash_request_array,
// read_empty_trash_request_value, read_list_of_empty_trash_request,
// read_list_of_empty_trash_request_value, match_empty_trash_request_field,
// write_empty_trash_request, write_empty_trash_request_pretty
KALVO_RECORD_FUNCTIONS(empty_trash_request, EmptyTrashRequest);

} // namespace kalvo::records
