/*
 * Carries out mail operations over IMAP and decides, for each, how the message is named to the
 * server: by its stored id in the inbox, elsewhere by its kept place or its headers. The templates
 * hold that choice once, and on() runs them either in a conversation of their own or over a kept
 * session. ImapMailServer takes the first way, except that moves, trashing and flags made in a
 * request go to the cached-message calls. open_account_session gives a server of the second kind,
 * which forwards what it does not handle. Deleting for good and emptying the trash work on the
 * trash mailbox alone.
 */
#include "modules/sync/imap_mail_server.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/message_queries.h"
#include "modules/sync/account_imap_session.h"
#include "modules/sync/content_refresh.h"
#include "modules/sync/forwarding_mail_server.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/pending_change_finisher.h"
#include "modules/sync/sync_support.h"

namespace kalvo::sync {
namespace {

using detail::kInboxFolder;
using detail::kTrashFolder;
// Put directly before the server's own error text, hence the colon and the space at its end.
constexpr const char* kStillInTrash = "O e-mail continua na Lixeira: ";

// An operation's own conversation: the account it logs in as.
struct OneShot {
  // Both members are references, so a OneShot must not outlive the call it is built for. It is
  // made in the argument list of each operation and is cheap to copy into on().
  const Context& context;
  const records::MailAccount& account;
};

// Calls the operation `f` of imap_operations.h in its form for the link: with the context and the
// account for a conversation of its own, with the session for a kept one.
template <class F, class... Args> auto on(OneShot link, F&& f, Args&&... args) {
  return f(link.context, link.account, std::forward<Args>(args)...);
}
// The session is taken by reference so that successive operations work on the one connection. The
// type of the link alone picks between the two overloads, which lets the templates below serve
// both without a branch.
template <class F, class... Args> auto on(AccountImapSession& link, F&& f, Args&&... args) {
  return f(link, std::forward<Args>(args)...);
}

// The stored message id names the message only while the cache shows it in the inbox; elsewhere
// it is found in the mailbox of its cached folder at the place the cache kept for it (`place`)
// while that holds, else as the copy of its Message-ID that is this message. A move answers where
// it went, except into the inbox, where the message id names it again.
template <class Link>
Result<Destination> move(Link&& link, const records::CachedMessage& message,
                         std::string_view folder_id, std::string_view target_folder_id,
                         const Destination& place) {
  Destination moved;
  // In the inbox the id is enough and place goes unused. The operation is wrapped in a generic
  // lambda because an overloaded function name cannot be deduced as a template argument; inside
  // the lambda the overload is picked from the actual arguments, context and account or session.
  if (folder_id == kInboxFolder) {
    KALVO_TRY(moved,
              on(
                  link,
                  [](auto&&... a) { return move_inbox_message(std::forward<decltype(a)>(a)...); },
                  std::string_view(message.id), target_folder_id));
  } else {
    // Outside the inbox the whole record goes along, since its headers are needed when the kept
    // place no longer holds.
    KALVO_TRY(moved, on(
                         link,
                         [](auto&&... a) {
                           return move_imap_message_by_message_id(std::forward<decltype(a)>(a)...);
                         },
                         message, folder_id, target_folder_id, place));
  }
  // Tested only after the move has succeeded, so a failure is still reported. For example, a move
  // from the inbox to "trash" answers the destination the server gave, while one from "trash" to
  // the inbox answers an empty one.
  if (target_folder_id == kInboxFolder)
    return Destination{};
  return moved;
}

// Names the source message as move does, by id in the inbox and by place or headers elsewhere.
// Only success or failure comes back: where the new copy landed is not reported.
template <class Link>
Result<void> copy(Link&& link, const records::CachedMessage& message, std::string_view folder_id,
                  std::string_view target_folder_id, const Destination& place) {
  if (folder_id == kInboxFolder)
    return on(
        link, [](auto&&... a) { return copy_imap_message(std::forward<decltype(a)>(a)...); },
        std::string_view(message.id), target_folder_id);
  return on(
      link,
      [](auto&&... a) { return copy_imap_message_by_message_id(std::forward<decltype(a)>(a)...); },
      message, folder_id, target_folder_id, place);
}

// Sets the flag when `add` is true and takes it off when false, so one template serves both
// directions of read and important.
template <class Link>
Result<void> store_flag(Link&& link, const records::CachedMessage& message,
                        std::string_view folder_id, std::string_view flag, bool add,
                        const Destination& place) {
  if (folder_id == kInboxFolder)
    return on(
        link, [](auto&&... a) { return set_imap_flag(std::forward<decltype(a)>(a)...); },
        std::string_view(message.id), flag, add);
  return on(
      link, [](auto&&... a) { return store_flag_by_message_id(std::forward<decltype(a)>(a)...); },
      message, folder_id, flag, add, place);
}

// There is no inbox branch here, unlike in move, copy and store_flag: the record, the folder and
// the place go along in every case, and apply_imap_category is left to find the message.
template <class Link>
Result<void> category(Link&& link, const records::CachedMessage& message,
                      std::string_view folder_id, std::string_view name, const Destination& place) {
  return on(
      link, [](auto&&... a) { return apply_imap_category(std::forward<decltype(a)>(a)...); },
      message, folder_id, name, place);
}

// The message operations of one account over one kept connection; everything else, and every
// call about another account, is the server's it was opened on.
class ImapSessionMailServer final : public ForwardingMailServer {
public:
  // The account is taken by value and moved into the session, so the caller's record may go away
  // afterwards. `context` and `others` are only referred to and must outlive this server.
  ImapSessionMailServer(const Context& context, records::MailAccount account, MailServer& others)
      : ForwardingMailServer(others), context_(context), session_(context, std::move(account)) {}

  Result<MovedMessage> move_message(const records::MailAccount& account,
                                    const records::CachedMessage& message,
                                    std::string_view folder_id,
                                    std::string_view target_folder_id) override {
    // The qualified name matters: a plain move_message would call this override again without end,
    // while the base version passes the call to the server given as `others`.
    if (!ours(account))
      return ForwardingMailServer::move_message(account, message, folder_id, target_folder_id);
    // kept() is an argument, so the cached place is read before the move begins and describes
    // where the message lies now, not where it is going.
    KALVO_TRY(Destination place, move(session_, message, folder_id, target_folder_id,
                                      kept(account, message, folder_id)));
    // No id is given, even for a move into the inbox. A session works this way whichever
    // conversation the server that opened it was made for, as the conversation is not handed to
    // it.
    return MovedMessage{
        .folder = std::string(target_folder_id), .id = std::nullopt, .place = std::move(place)};
  }
  Result<void> copy_message(const records::MailAccount& account,
                            const records::CachedMessage& message, std::string_view folder_id,
                            std::string_view target_folder_id) override {
    if (!ours(account))
      return ForwardingMailServer::copy_message(account, message, folder_id, target_folder_id);
    return copy(session_, message, folder_id, target_folder_id, kept(account, message, folder_id));
  }
  Result<void> set_message_read(const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                bool read) override {
    if (!ours(account))
      return ForwardingMailServer::set_message_read(account, message, folder_id, read);
    // Read maps straight to \Seen: true adds the flag, false removes it and so makes the message
    // unread again.
    return store_flag(session_, message, folder_id, "\\Seen", read,
                      kept(account, message, folder_id));
  }
  Result<void> set_message_important(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, bool important) override {
    if (!ours(account))
      return ForwardingMailServer::set_message_important(account, message, folder_id, important);
    return store_flag(session_, message, folder_id, "\\Flagged", important,
                      kept(account, message, folder_id));
  }
  Result<void> apply_message_category(const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id, std::string_view name) override {
    if (!ours(account))
      return ForwardingMailServer::apply_message_category(account, message, folder_id, name);
    return category(session_, message, folder_id, name, kept(account, message, folder_id));
  }
  Result<MovedMessage> trash_message(const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id) override {
    if (!ours(account))
      return ForwardingMailServer::trash_message(account, message, folder_id);
    // Trashing is a plain move to the trash folder, so the message is found by the same rules and
    // the answer carries its new place for later operations.
    KALVO_TRY(Destination place,
              move(session_, message, folder_id, kTrashFolder, kept(account, message, folder_id)));
    return MovedMessage{
        .folder = std::string(kTrashFolder), .id = std::nullopt, .place = std::move(place)};
  }

private:
  // The session logs in as the account it was opened for; another one has a login of its own.
  bool ours(const records::MailAccount& account) const {
    // Only the ids are compared. A record of the same account with other fields changed still goes
    // over this session, under the account data the session was opened with.
    return account.id == session_.account().id;
  }
  Destination kept(const records::MailAccount& account, const records::CachedMessage& message,
                   std::string_view folder_id) const {
    // Looked up anew for each operation instead of being remembered here, because a move in the
    // same session can leave an earlier place out of date.
    return kept_place(context_, account, message, folder_id);
  }

  const Context& context_;
  AccountImapSession session_;
};

} // namespace

Result<MovedMessage> ImapMailServer::move_message(const records::MailAccount& account,
                                                  const records::CachedMessage& message,
                                                  std::string_view folder_id,
                                                  std::string_view target_folder_id) {
  MovedMessage moved{
      .folder = std::string(target_folder_id), .id = std::nullopt, .place = std::nullopt};
  if (conversation_ == Conversation::request) {
    // The cached-message call looks for the message itself, so no kept place is passed to it,
    // unlike on the path below.
    KALVO_TRY(const CachedMove where,
              move_cached_message(context_, account, message, folder_id, target_folder_id));
    // Only a move that yields an inbox UID gives the message a new id: account "a1" with UID 42
    // makes "a1:inbox:42". Otherwise id stays empty and the caller has no new id to store.
    if (where.inbox_uid)
      moved.id = fmt::format("{}:inbox:{}", account.id, *where.inbox_uid);
    moved.place = where.place;
    return moved;
  }
  KALVO_TRY(moved.place, move(OneShot{context_, account}, message, folder_id, target_folder_id,
                              kept_place(context_, account, message, folder_id)));
  return moved;
}

Result<void> ImapMailServer::copy_message(const records::MailAccount& account,
                                          const records::CachedMessage& message,
                                          std::string_view folder_id,
                                          std::string_view target_folder_id) {
  // The conversation is not consulted for copies, nor for categories: requests and rules both run
  // them in a conversation of their own.
  return copy(OneShot{context_, account}, message, folder_id, target_folder_id,
              kept_place(context_, account, message, folder_id));
}

Result<void> ImapMailServer::set_message_read(const records::MailAccount& account,
                                              const records::CachedMessage& message,
                                              std::string_view folder_id, bool read) {
  // The request path takes the flag in the same form, name and direction, but leaves finding the
  // message to the cached-message call; the other path reads the kept place first.
  if (conversation_ == Conversation::request)
    return set_cached_message_flag(context_, account, message, folder_id, "\\Seen", read);
  return store_flag(OneShot{context_, account}, message, folder_id, "\\Seen", read,
                    kept_place(context_, account, message, folder_id));
}

Result<void> ImapMailServer::set_message_important(const records::MailAccount& account,
                                                   const records::CachedMessage& message,
                                                   std::string_view folder_id, bool important) {
  if (conversation_ == Conversation::request)
    return set_cached_message_flag(context_, account, message, folder_id, "\\Flagged", important);
  return store_flag(OneShot{context_, account}, message, folder_id, "\\Flagged", important,
                    kept_place(context_, account, message, folder_id));
}

Result<void> ImapMailServer::apply_message_category(const records::MailAccount& account,
                                                    const records::CachedMessage& message,
                                                    std::string_view folder_id,
                                                    std::string_view name) {
  return category(OneShot{context_, account}, message, folder_id, name,
                  kept_place(context_, account, message, folder_id));
}

Result<MovedMessage> ImapMailServer::trash_message(const records::MailAccount& account,
                                                   const records::CachedMessage& message,
                                                   std::string_view folder_id) {
  MovedMessage moved{
      .folder = std::string(kTrashFolder), .id = std::nullopt, .place = std::nullopt};
  if (conversation_ == Conversation::request) {
    KALVO_TRY(const CachedMove where,
              move_cached_message(context_, account, message, folder_id, kTrashFolder));
    // An inbox UID is not looked at here, since the target is the trash and the "inbox" form of id
    // could not apply.
    moved.place = where.place;
    return moved;
  }
  KALVO_TRY(moved.place, move(OneShot{context_, account}, message, folder_id, kTrashFolder,
                              kept_place(context_, account, message, folder_id)));
  return moved;
}

namespace {

// The server's side of deleting for good: the same trash mailbox that moves to "trash" go to.
// Its failure keeps the cache as it is, so the text says where the mail still is.
Result<std::size_t> remove_from_server_trash(const Context& context,
                                             const records::MailAccount& account,
                                             std::span<const std::string> raw_headers) {
  // The messages are named by their raw headers, not by their cached ids, and are looked for in
  // the trash mailbox only.
  auto removed = expunge_imap_messages_by_message_id(context, account, raw_headers, kTrashFolder);
  // Only the text changes: the error kind is carried over, so callers that decide by kind see the
  // same failure as without the prefix.
  if (!removed)
    return Error{fmt::format("{}{}", kStillInTrash, removed.error()), removed.error_kind()};
  return *removed;
}

} // namespace

// Looks in the trash mailbox whatever folder the record names, so the message must have been moved
// there first.
Result<void> ImapMailServer::delete_message_for_good(const records::MailAccount& account,
                                                     const records::CachedMessage& message) {
  // The server's copy sits in its Trash under a UID of its own: found there by its kept place or
  // its Message-ID, and of several copies only the one that is this message.
  auto expunged = expunge_cached_message(context_, account, message, kTrashFolder);
  // The prefix is added only when the server call fails. The not-found answer further down goes
  // without it, because by then the trash has been searched and the message is not there.
  if (!expunged)
    return Error{fmt::format("{}{}", kStillInTrash, expunged.error()), expunged.error_kind()};
  const std::size_t removed = *expunged;
  // Mail the server cannot look for (no Message-ID) goes from the cache alone; mail it can look
  // for and no longer holds was removed elsewhere, and is not reported as deleted here.
  if (removed == 0 && has_searchable_message_id(message.rawHeaders))
    return fail(ErrorKind::not_found, db::message_not_found_text);
  return {};
}

Result<void> ImapMailServer::empty_trash(const records::MailAccount& account,
                                         std::span<const records::CachedMessage> messages) {
  // Sized beforehand because transform only overwrites existing elements. Each entry is the raw
  // header text of one message, in the order given.
  std::vector<std::string> headers(messages.size());
  std::ranges::transform(messages, headers.begin(), &records::CachedMessage::rawHeaders);
  // The number removed is dropped: unlike delete_message_for_good, emptying succeeds even when the
  // server removed nothing, and only a failed call is an error.
  KALVO_CHECK(remove_from_server_trash(context_, account, headers));
  return {};
}

bool ImapMailServer::records_pending_changes(const records::MailAccount&) {
  // Goes together with finish_pending_changes below, which has real work to do here, while the
  // Gmail server answers false and finishes nothing.
  return true;
}

Result<std::vector<std::string>>
ImapMailServer::finish_pending_changes(const records::MailAccount& account,
                                       std::string_view message_id) {
  // The sync:: prefix is required: inside the class the bare name finds this two-argument member,
  // which hides the free function.
  return sync::finish_pending_changes(context_, account, message_id);
}

Result<records::CachedMessage>
ImapMailServer::fetch_whole_message(const records::MailAccount& account,
                                    const records::CachedMessage& message) {
  // A message that already has a body is answered from the record without touching the server; an
  // absent or blank body leads to the fetch.
  if (message.body && !common::is_blank(*message.body))
    return message;
  // The whole record is passed, not just its id, so that the message can be found by its headers
  // outside the inbox. The result is cached under the folder the record names.
  return refetch_imap_message(context_, account, message, message.folder);
}

Result<records::FolderListing> ImapMailServer::list_folders(const records::MailAccount& account) {
  return list_imap_folder_listing(context_, account);
}

std::unique_ptr<MailServer>
ImapMailServer::open_account_session(const records::MailAccount& account) {
  // The session gets its own copy of the account but only references to context_ and others_, so
  // it must be dropped before either of them. Calls it does not take over, such as emptying the
  // trash or listing folders, go to others_.
  return std::make_unique<ImapSessionMailServer>(context_, account, others_);
}

} // namespace kalvo::sync
