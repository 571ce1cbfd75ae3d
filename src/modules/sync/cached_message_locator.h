#pragma once

// Where a cached message lies on its account's server. Message ids name a message by its UID in
// INBOX as of the synchronisation that stored it ("{accountId}:inbox:{uid}"); once the message has
// left the inbox that UID names nothing, and only its Message-ID finds it in the mailbox of its
// cached folder. Copies of one Message-ID in one mailbox are told apart by the UID the server
// gave the message when the app moved it (COPYUID), kept in the cache, or by their headers.
// Every operation on a cached message finds it here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/db/message_queries.h"
#include "modules/imap/client.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"
#include "records/mail_results.h"

namespace kalvo::sync {

// Checked before connecting: in the inbox the id must carry a UID (else invalid_input with
// `invalid_uid`); elsewhere only the Message-ID can find the message, so mail without a usable one
// is refused with the text of search_message_id rather than answered as not found.
Result<void> check_locatable(const records::MailAccount& account,
                             const records::CachedMessage& message, std::string_view folder_id,
                             std::string_view invalid_uid);

// Why a change was refused when the mailbox holds several copies of the message that nothing
// tells apart.
inline constexpr std::string_view kIndistinctCopiesText =
    "Há mais de uma cópia desta mensagem na pasta; não foi possível saber qual alterar.";

// The place the cache keeps for the message in `folder_id` (db::get_message_place), read from the
// context's cache; none in the inbox, whose UID is in the message id, and none when the cache
// cannot tell: what the place would have told is then asked of the server by Message-ID.
std::optional<db::MailboxUid> kept_place(const Context& context,
                                         const records::MailAccount& account,
                                         const records::CachedMessage& message,
                                         std::string_view folder_id);

// Whether the kept place names the message in the selected mailbox: none when it says nothing
// there (no place, another UIDVALIDITY, or its UID holds another Message-ID); false when its UID
// is gone, for UIDs are never given twice under one UIDVALIDITY and any copy found now is another
// one; true when the UID holds the message's Message-ID (UID FETCH {uid} (UID
// BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])).
Result<std::optional<bool>> place_holds(imap::Client& client,
                                        const std::optional<db::MailboxUid>& place,
                                        std::string_view message_id);

// Of the exact copies of `message_id` in the selected mailbox (find_by_message_id), the one that
// is the cached message: the only one, or, of several, the only one whose header block is
// `raw_headers` (one UID FETCH of them all with BODY.PEEK[HEADER]); `newest` takes the greatest
// of those that match instead, or of them all when none does. None when there is no copy;
// invalid_input with kIndistinctCopiesText when nothing tells them apart, so that no change lands
// on another copy.
Result<std::optional<std::uint32_t>> find_cached_copy(imap::Client& client,
                                                      std::string_view message_id,
                                                      std::string_view raw_headers,
                                                      bool newest = false);

// In the selected mailbox of `folder_id` (mailbox_of_folder), the message's INBOX UID while the
// cache shows it in the inbox and INBOX still holds that UID; elsewhere the UID of `place` while
// it holds (place_holds), else its exact copy found by Message-ID (find_cached_copy). Not found
// ("O e-mail não foi encontrado.") when none names the message, so that no command acts on
// nothing.
Result<std::uint32_t> locate_cached_message(imap::Client& client,
                                            const records::MailAccount& account,
                                            const records::CachedMessage& message,
                                            std::string_view folder_id,
                                            const std::optional<db::MailboxUid>& place = {});

// Which answer of a fetch of `uid` is the message.
using FetchedPick = bool (*)(const imap::FetchedMessage& entry, std::uint32_t uid);
// The answer that carries the UID asked for.
bool fetched_uid(const imap::FetchedMessage& entry, std::uint32_t uid);

// The message fetched with `items` for reading it whole: outside the inbox, found by the
// Message-ID of its raw headers in the mailbox of `folder_id` (mailbox_of_folder, with the
// server's system mailboxes learnt on `client` first when that mailbox depends on them); else, and
// when that finds nothing, by its INBOX UID in INBOX, and in the inbox at last by its Message-ID
// there. A message the cache files elsewhere that INBOX still holds under its UID (a move the
// server has not made yet) is read from INBOX: that UID names that very message, and reading
// changes nothing. Each fetch's answer is taken by `pick`; none when nothing was found, the
// caller's text for it. A failed command fails with the client's text.
Result<std::optional<imap::FetchedMessage>>
fetch_cached_message(imap::Client& client, const records::MailAccount& account,
                     const records::CachedMessage& message, std::string_view folder_id,
                     const imap::FetchItems& items, FetchedPick pick = fetched_uid);

} // namespace kalvo::sync
