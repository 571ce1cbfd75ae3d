#pragma once

// Where a cached message lies on its account's server. Message ids name a message by its UID in
// INBOX as of the synchronisation that stored it ("{accountId}:inbox:{uid}"); once the message has
// left the inbox that UID names nothing, and only its Message-ID finds it in the mailbox of its
// cached folder. Every operation on a cached message finds it here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/imap/client.h"
#include "records/account_records.h"
#include "records/mail_results.h"

namespace kalvo::sync {

// Checked before connecting: in the inbox the id must carry a UID (else invalid_input with
// `invalid_uid`); elsewhere only the Message-ID can find the message, so mail without a usable one
// is refused with the text of search_message_id rather than answered as not found.
Result<void> check_locatable(const records::MailAccount& account,
                             const records::CachedMessage& message, std::string_view folder_id,
                             std::string_view invalid_uid);

// In the selected mailbox of `folder_id` (mailbox_of_folder), the message's INBOX UID while the
// cache shows it in the inbox and INBOX still holds that UID, else its first exact copy found by
// Message-ID. Not found ("O e-mail não foi encontrado.") when neither names a message, so that no
// command acts on nothing.
Result<std::uint32_t> locate_cached_message(imap::Client& client,
                                            const records::MailAccount& account,
                                            const records::CachedMessage& message,
                                            std::string_view folder_id);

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
