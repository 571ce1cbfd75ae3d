/*
 * Carries out mail operations for Google accounts by passing the cached message's id to gmail_api
 * calls that run on the context's Google services. The server keeps nothing between calls, so they
 * need no order among themselves. The conversation chosen at construction matters to moves alone,
 * and the source folder is used only by a move made in a request. Answers to moves name a folder
 * but no new id or place. A whole message comes from the cached record when it has a body, else
 * through the content branch.
 */
#include "modules/sync/gmail_mail_server.h"

#include <algorithm>

#include "common/text.h"
#include "modules/gmail_api/label_changes.h"
#include "modules/gmail_api/label_folders.h"
#include "modules/sync/gmail_content_branch.h"

namespace kalvo::sync {

Result<MovedMessage> GmailMailServer::move_message(const records::MailAccount& account,
                                                   const records::CachedMessage& message,
                                                   std::string_view folder_id,
                                                   std::string_view target_folder_id) {
  // A request names both the source and the target folder to Gmail and answers with the target as
  // asked; the other conversation gives the target label alone.
  if (conversation_ == Conversation::request) {
    KALVO_CHECK(gmail_api::move_gmail_message(context_.google, account, message.id, folder_id,
                                              target_folder_id));
    return MovedMessage{
        .folder = std::string(target_folder_id), .id = std::nullopt, .place = std::nullopt};
  }
  // The folder answered here is the one the label call returns, not target_folder_id, so callers
  // must take it from the result.
  KALVO_TRY(std::string folder, gmail_api::move_gmail_message_to_label(
                                    context_.google, account, message.id, target_folder_id));
  return MovedMessage{.folder = std::move(folder), .id = std::nullopt, .place = std::nullopt};
}

Result<void> GmailMailServer::copy_message(const records::MailAccount& account,
                                           const records::CachedMessage& message, std::string_view,
                                           std::string_view target_folder_id) {
  // A copy is one more label on the same message. Whatever the label call returns on success is
  // dropped, as this method reports only success or failure.
  KALVO_CHECK(gmail_api::apply_gmail_label(context_.google, account, message.id, target_folder_id));
  return {};
}

Result<void> GmailMailServer::set_message_read(const records::MailAccount& account,
                                               const records::CachedMessage& message,
                                               std::string_view, bool read) {
  return gmail_api::set_gmail_message_read(context_.google, account, message.id, read);
}

Result<void> GmailMailServer::set_message_important(const records::MailAccount& account,
                                                    const records::CachedMessage& message,
                                                    std::string_view, bool important) {
  // Important is kept as Gmail's star, the counterpart of the \Flagged flag that the IMAP server
  // stores.
  return gmail_api::set_gmail_message_starred(context_.google, account, message.id, important);
}

Result<void> GmailMailServer::apply_message_category(const records::MailAccount& account,
                                                     const records::CachedMessage& message,
                                                     std::string_view, std::string_view category) {
  // The same call as in copy_message: the category "Work" and a copy to the folder "Work" ask
  // Gmail for the same thing.
  KALVO_CHECK(gmail_api::apply_gmail_label(context_.google, account, message.id, category));
  return {};
}

Result<MovedMessage> GmailMailServer::trash_message(const records::MailAccount& account,
                                                    const records::CachedMessage& message,
                                                    std::string_view) {
  // The last argument parts the two uses of this call: false here moves to the trash, true in
  // delete_message_for_good removes the message.
  KALVO_CHECK(gmail_api::trash_gmail_message(context_.google, account, message.id, false));
  return MovedMessage{.folder = "trash", .id = std::nullopt, .place = std::nullopt};
}

Result<void> GmailMailServer::delete_message_for_good(const records::MailAccount& account,
                                                      const records::CachedMessage& message) {
  return gmail_api::trash_gmail_message(context_.google, account, message.id, true);
}

Result<void> GmailMailServer::empty_trash(const records::MailAccount& account,
                                          std::span<const records::CachedMessage> messages) {
  // Sized up front because transform writes through ids.begin() and does not grow the vector. With
  // no messages the list is empty and the call is still made.
  std::vector<std::string> ids(messages.size());
  std::ranges::transform(messages, ids.begin(), &records::CachedMessage::id);
  return gmail_api::delete_gmail_messages_permanently(context_.google, account, ids);
}

bool GmailMailServer::records_pending_changes(const records::MailAccount&) {
  return false;
}

Result<std::vector<std::string>>
GmailMailServer::finish_pending_changes(const records::MailAccount&, std::string_view) {
  // An empty list is a success: there was nothing to finish, in keeping with
  // records_pending_changes answering false.
  return std::vector<std::string>{};
}

Result<records::CachedMessage>
GmailMailServer::fetch_whole_message(const records::MailAccount& account,
                                     const records::CachedMessage& message) {
  // The optional is tested before it is read. A blank body counts as missing, so it leads to a
  // fetch just as an absent one does.
  if (message.body && !common::is_blank(*message.body))
    return message;
  return refresh_google_message_content(context_, account, message.id, message.folder);
}

Result<records::FolderListing> GmailMailServer::list_folders(const records::MailAccount& account) {
  KALVO_TRY(std::vector<records::RuleFolderOption> labels,
            gmail_api::list_gmail_label_folders(context_.google, account));
  // The labels all go into folders; system stays empty.
  return records::FolderListing{.folders = std::move(labels), .system = {}};
}

} // namespace kalvo::sync
