#include "modules/sync/cached_message_locator.h"

#include <span>
#include <utility>
#include <vector>

#include "modules/sync/app_folder_mailboxes.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/imap_uid_primitives.h"
#include "modules/sync/message_id.h"

namespace kalvo::sync {
namespace {

constexpr std::string_view kInboxFolder = "inbox";

} // namespace

Result<void> check_locatable(const records::MailAccount& account,
                             const records::CachedMessage& message, std::string_view folder_id,
                             std::string_view invalid_uid) {
  if (folder_id == kInboxFolder) {
    if (!parse_imap_uid(account.id, message.id))
      return fail(ErrorKind::invalid_input, std::string(invalid_uid));
    return {};
  }
  KALVO_CHECK(search_message_id(message.rawHeaders));
  return {};
}

Result<std::uint32_t> locate_cached_message(imap::Client& client,
                                            const records::MailAccount& account,
                                            const records::CachedMessage& message,
                                            std::string_view folder_id) {
  if (folder_id == kInboxFolder) {
    if (const auto uid = parse_imap_uid(account.id, message.id)) {
      KALVO_TRY(const bool held, holds_uid(client, *uid));
      if (held)
        return *uid;
    }
  }
  auto message_id = search_message_id(message.rawHeaders);
  if (!message_id)
    return detail::message_missing();
  KALVO_TRY(const std::vector<std::uint32_t> found, find_by_message_id(client, *message_id));
  if (found.empty())
    return detail::message_missing();
  return found.front();
}

bool fetched_uid(const imap::FetchedMessage& entry, std::uint32_t uid) {
  return entry.uid == uid;
}

namespace {

using Fetched = std::optional<imap::FetchedMessage>;

Result<Fetched> fetch_uid(imap::Client& client, std::uint32_t uid, const imap::FetchItems& items,
                          FetchedPick pick) {
  KALVO_TRY(std::vector<imap::FetchedMessage> fetched, client.uid_fetch(std::span(&uid, 1), items));
  for (imap::FetchedMessage& entry : fetched) {
    if (pick(entry, uid))
      return Fetched{std::move(entry)};
  }
  return Fetched{};
}

// The first exact copy of the Message-ID in the selected mailbox, fetched.
Result<Fetched> fetch_by_message_id(imap::Client& client, std::string_view message_id,
                                    const imap::FetchItems& items, FetchedPick pick) {
  KALVO_TRY(const std::vector<std::uint32_t> found, find_by_message_id(client, message_id));
  if (found.empty())
    return Fetched{};
  return fetch_uid(client, found.front(), items, pick);
}

} // namespace

Result<Fetched> fetch_cached_message(imap::Client& client, const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, const imap::FetchItems& items,
                                     FetchedPick pick) {
  const auto message_id = search_message_id(message.rawHeaders);
  const auto uid = parse_imap_uid(account.id, message.id);
  if (folder_id != kInboxFolder) {
    if (message_id) {
      records::SystemMailboxes server;
      if (depends_on_system_mailboxes(account, folder_id)) {
        KALVO_TRY(records::SystemMailboxes learnt, learn_system_mailboxes(client));
        server = std::move(learnt);
      }
      KALVO_CHECK(client.select(mailbox_of_folder(account, folder_id, server)));
      KALVO_TRY(Fetched found, fetch_by_message_id(client, *message_id, items, pick));
      if (found || !uid)
        return found;
    }
    if (!uid)
      return Fetched{};
    KALVO_CHECK(client.select(mailbox_of_folder(account, kInboxFolder, {})));
    return fetch_uid(client, *uid, items, pick);
  }
  if (!uid && !message_id)
    return Fetched{};
  KALVO_CHECK(client.select(mailbox_of_folder(account, kInboxFolder, {})));
  if (uid) {
    KALVO_TRY(Fetched found, fetch_uid(client, *uid, items, pick));
    if (found || !message_id)
      return found;
  }
  return fetch_by_message_id(client, *message_id, items, pick);
}

} // namespace kalvo::sync
