/*
 * Turns a cached message into a UID in the selected mailbox, or into a fetched response, trying
 * the most exact identifier first. For changes, locate_cached_message tries the UID in the message
 * id or the kept place, then a Message-ID search whose several hits are narrowed by header text.
 * For reading, fetch_cached_message selects the mailboxes itself and settles for the first hit.
 * The other functions that talk to the server work on whichever mailbox is selected, so the right
 * one must be selected before they are called.
 */
#include "modules/sync/cached_message_locator.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "modules/mime/charset.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/app_folder_mailboxes.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/imap_uid_primitives.h"
#include "modules/sync/message_id.h"
#include "modules/sync/sync_support.h"

namespace kalvo::sync {
namespace {

using detail::kInboxFolder;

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

std::optional<db::MailboxUid> kept_place(const Context& context,
                                         const records::MailAccount& account,
                                         const records::CachedMessage& message,
                                         std::string_view folder_id) {
  if (folder_id == kInboxFolder)
    return std::nullopt;
  const std::string cache =
      settings::resolve_cache_database_path(context.google.settings.environment).string();
  std::error_code missing;
  // The error_code overload makes a failed lookup count as an absent file instead of throwing.
  if (!std::filesystem::exists(cache, missing))
    return std::nullopt;
  auto place = db::get_message_place(cache, account.id, message.id, std::string(folder_id));
  if (!place)
    return std::nullopt;
  return *place;
}

Result<std::optional<bool>> place_holds(imap::Client& client,
                                        const std::optional<db::MailboxUid>& place,
                                        std::string_view message_id) {
  using Held = std::optional<bool>;
  // A place kept as UID 42 under validity 7 says nothing in a mailbox whose validity is now 8, and
  // the caller goes on to search.
  if (!place || client.selected_uid_validity() != place->uid_validity)
    return Held{};
  const std::uint32_t uid = place->uid;
  KALVO_TRY(
      const std::vector<imap::FetchedMessage> fetched,
      client.uid_fetch(std::span(&uid, 1), {.uid = true, .body = imap::BodySection::message_id}));
  for (const imap::FetchedMessage& entry : fetched) {
    // An IMAP server may send FETCH data for messages nobody asked about, so answers with another
    // UID, or with none, are passed over.
    if (entry.uid != uid)
      continue;
    // An answer without header fields ends as unknown, not as false: the UID exists, and false
    // would report the message as gone.
    if (entry.header_fields && same_message_id(server_message_id(*entry.header_fields), message_id))
      return Held{true};
    return Held{};
  }
  return Held{false};
}

Result<std::optional<std::uint32_t>> find_cached_copy(imap::Client& client,
                                                      std::string_view message_id,
                                                      std::string_view raw_headers, bool newest) {
  using Found = std::optional<std::uint32_t>;
  KALVO_TRY(const std::vector<std::uint32_t> found, find_by_message_id(client, message_id));
  if (found.empty())
    return Found{};
  if (found.size() == 1)
    return Found{found.front()};
  KALVO_TRY(const std::vector<imap::FetchedMessage> fetched,
            client.uid_fetch(found, {.uid = true, .body = imap::BodySection::header}));
  std::vector<std::uint32_t> same;
  for (const imap::FetchedMessage& entry : fetched) {
    if (!entry.uid || !entry.header ||
        std::find(found.begin(), found.end(), *entry.uid) == found.end())
      continue;
    // Cut and repaired as the cache stored the headers it was given.
    const std::string_view whole = *entry.header;
    // The blank line and what follows are cut off; without a blank line find gives npos and substr
    // keeps the whole text.
    if (mime::repair_utf8(whole.substr(0, whole.find("\r\n\r\n"))) == raw_headers)
      same.push_back(*entry.uid);
  }
  // Sorting puts the greatest UID at the back, and unique drops a message answered twice, which
  // would otherwise pass for two copies.
  std::sort(same.begin(), same.end());
  same.erase(std::unique(same.begin(), same.end()), same.end());
  // With hits 4, 9 and 12 of which 4 and 9 match the headers, newest gives 9, and the last hit
  // when none matches; without newest both cases are refused.
  if (newest)
    return Found{same.empty() ? found.back() : same.back()};
  if (same.size() == 1)
    return Found{same.front()};
  return fail(ErrorKind::invalid_input, std::string(kIndistinctCopiesText));
}

Result<std::uint32_t> locate_cached_message(imap::Client& client,
                                            const records::MailAccount& account,
                                            const records::CachedMessage& message,
                                            std::string_view folder_id,
                                            const std::optional<db::MailboxUid>& place) {
  if (folder_id == kInboxFolder) {
    // An id without a UID, or a UID that INBOX no longer holds, falls through to the Message-ID
    // search.
    if (const auto uid = parse_imap_uid(account.id, message.id)) {
      KALVO_TRY(const bool held, holds_uid(client, *uid));
      if (held)
        return *uid;
    }
  }
  auto message_id = search_message_id(message.rawHeaders);
  if (!message_id)
    return detail::message_missing();
  if (folder_id != kInboxFolder) {
    KALVO_TRY(const std::optional<bool> held, place_holds(client, place, *message_id));
    // None goes on to the search, false ends as missing and true returns the kept UID; place is
    // set in that last case, because place_holds answers none for an empty one.
    if (held) {
      if (!*held)
        return detail::message_missing();
      return place->uid;
    }
  }
  KALVO_TRY(const std::optional<std::uint32_t> found,
            find_cached_copy(client, *message_id, message.rawHeaders));
  if (!found)
    return detail::message_missing();
  return *found;
}

bool fetched_uid(const imap::FetchedMessage& entry, std::uint32_t uid) {
  // The entry's UID is optional, and an empty one compares unequal to any number.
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
      // Stays empty when the folder's mailbox does not depend on the server's system mailboxes, so
      // nothing is asked of the server for it.
      records::SystemMailboxes server;
      if (depends_on_system_mailboxes(account, folder_id)) {
        KALVO_TRY(records::SystemMailboxes learnt, learn_system_mailboxes(client));
        server = std::move(learnt);
      }
      KALVO_CHECK(client.select(mailbox_of_folder(account, folder_id, server)));
      KALVO_TRY(Fetched found, fetch_by_message_id(client, *message_id, items, pick));
      // An empty result is final only without a UID; otherwise INBOX still gets its turn below.
      if (found || !uid)
        return found;
    }
    if (!uid)
      return Fetched{};
    // A UID counts only within its own mailbox, so INBOX must replace the folder's mailbox before
    // the fetch.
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
  // message_id is set here: with neither identifier the function has already returned, and a UID
  // alone returns inside the branch above.
  return fetch_by_message_id(client, *message_id, items, pick);
}

} // namespace kalvo::sync
