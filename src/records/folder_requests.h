/*
 * Describes three requests as plain structs and maps their JSON keys to members. Each struct's
 * initialisers supply the values of missing defaulted keys, and its Record table says which keys
 * may be missing. The macro lines at the end declare the named functions for each pair, so a new
 * member needs an entry in its table as well as a place in the struct.
 */
#pragma once

// Requests of the search, the deletion of a custom folder and the new-mail notification.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.h"

namespace kalvo::records {

// `search_cached_messages`. Every field has a default, so {} and [] are complete requests. Note
// the mix: `query` is a text that refuses null, the other four texts are optional.
struct SearchRequest {
  // An absent value is nullopt, which stays distinct from a present but empty text.
  std::optional<std::string> accountId;
  std::optional<std::string> folder;
  // A missing key leaves this empty, so a left-out query and an empty one look the same
  // afterwards.
  std::string query;
  std::optional<std::string> dateFrom;
  std::optional<std::string> dateTo;
  bool includeBody = false;
  // Applies on its own when the key is missing: a request with only an offset of 50 still has a
  // limit of 50. The type caps neither value below the 32-bit maximum.
  std::uint32_t limit = 50;
  std::uint32_t offset = 0;
  // Compares member by member, so an absent folder and an empty folder text make two requests
  // unequal.
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// `delete_custom_folder`.
struct DeleteCustomFolderRequest {
  std::string accountId;
  std::string folderId;
  // Nothing in this record ties the destination to `deleteMessages`: both, either or neither may
  // be set, and the code that handles the request has to settle the combination.
  std::optional<std::string> destinationFolderId;
  // Deleting the messages must be asked for explicitly, since a missing key reads as false.
  bool deleteMessages = false;
  friend bool operator==(const DeleteCustomFolderRequest&,
                         const DeleteCustomFolderRequest&) = default;
};

// `show_mail_notification`.
struct MailNotificationRequest {
  // The sender and subject start empty in a default-constructed request, but a request that is
  // read must carry both keys.
  std::string from;
  std::string subject;
  std::optional<std::string> preview;
  std::optional<std::string> accountId;
  std::optional<std::string> messageId;
  std::optional<std::string> folderId;
  friend bool operator==(const MailNotificationRequest&, const MailNotificationRequest&) = default;
};

// This specialization must stay ahead of the first use of Record<SearchRequest>, which the macro
// lines below depend on.
template <> struct Record<SearchRequest> {
  static constexpr std::string_view name = "SearchRequest";
  // Making any of these entries required would stop {} from being a complete request.
  static constexpr auto fields = Fields{
      defaulted("accountId", &SearchRequest::accountId),
      defaulted("folder", &SearchRequest::folder),
      defaulted("query", &SearchRequest::query),
      defaulted("dateFrom", &SearchRequest::dateFrom),
      defaulted("dateTo", &SearchRequest::dateTo),
      defaulted("includeBody", &SearchRequest::includeBody),
      defaulted("limit", &SearchRequest::limit),
      defaulted("offset", &SearchRequest::offset),
  };
};

template <> struct Record<DeleteCustomFolderRequest> {
  static constexpr std::string_view name = "DeleteCustomFolderRequest";
  // With only the two ids given, the destination is nullopt and `deleteMessages` is false.
  static constexpr auto fields = Fields{
      required("accountId", &DeleteCustomFolderRequest::accountId),
      required("folderId", &DeleteCustomFolderRequest::folderId),
      defaulted("destinationFolderId", &DeleteCustomFolderRequest::destinationFolderId),
      defaulted("deleteMessages", &DeleteCustomFolderRequest::deleteMessages),
  };
};

template <> struct Record<MailNotificationRequest> {
  static constexpr std::string_view name = "MailNotificationRequest";
  // The key texts are separate from the member names, so renaming a member leaves the JSON
  // unchanged.
  static constexpr auto fields = Fields{
      required("from", &MailNotificationRequest::from),
      required("subject", &MailNotificationRequest::subject),
      defaulted("preview", &MailNotificationRequest::preview),
      defaulted("accountId", &MailNotificationRequest::accountId),
      defaulted("messageId", &MailNotificationRequest::messageId),
      defaulted("folderId", &MailNotificationRequest::folderId),
  };
};

// read_search_request, read_search_request_object, read_search_request_array,
// read_search_request_value, read_list_of_search_request, read_list_of_search_request_value,
// match_search_request_field, write_search_request, write_search_request_pretty
KALVO_RECORD_FUNCTIONS(search_request, SearchRequest);

// read_delete_custom_folder_request, read_delete_custom_folder_request_object,
// read_delete_custom_folder_request_array, read_delete_custom_folder_request_value,
// read_list_of_delete_custom_folder_request, read_list_of_delete_custom_folder_request_value,
// match_delete_custom_folder_request_field, write_delete_custom_folder_request,
// write_delete_custom_folder_request_pretty
KALVO_RECORD_FUNCTIONS(delete_custom_folder_request, DeleteCustomFolderRequest);

// read_mail_notification_request, read_mail_notification_request_object,
// read_mail_notification_request_array, read_mail_notification_request_value,
// read_list_of_mail_notification_request, read_list_of_mail_notification_request_value,
// match_mail_notification_request_field, write_mail_notification_request,
// write_mail_notification_request_pretty
KALVO_RECORD_FUNCTIONS(mail_notification_request, MailNotificationRequest);

} // namespace kalvo::records
