#pragma once

// A message fetched again from its server, whole, for the reader and for the rules that test
// bodies: parsed as the synchronisation parses it, its cid: images inlined, and written back to
// the cache with its attachment rows. Google OAuth accounts go through the Gmail API.

#include <string_view>

#include "common/result.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/message_locks.h"
#include "records/account_records.h"
#include "records/mail_results.h"

namespace kalvo::sync {

// Text of a fetched message that the MIME parser cannot read at all.
inline constexpr std::string_view kUnreadableMimeText =
    "Não foi possível ler a mensagem MIME retornada pelo servidor.";

// Command refresh_message_content: the message of the account that owns it (resolved as the
// message commands resolve it), stored in the folder the cache has for it ("inbox" when the cache
// has no row). The message is held in `locks` as the message commands hold it.
Result<records::CachedMessage> refresh_message_content(const Context& context, MessageLocks& locks,
                                                       std::string_view account_id,
                                                       std::string_view message_id);

// The message itself when its body is not blank, with no I/O at all; else the message refreshed
// under its own id and folder.
Result<records::CachedMessage> ensure_full_message_content(const Context& context,
                                                           const records::MailAccount& account,
                                                           const records::CachedMessage& message);

// One conversation: the message found where it lies (fetch_cached_message: by the Message-ID of
// its raw headers in the mailbox of `folder_id`, else by its INBOX UID), UID FETCH (UID FLAGS
// BODYSTRUCTURE BODY.PEEK[]), the cache written under its id and `folder_id`, LOGOUT. The message
// id must carry an INBOX UID of the account; it is checked before connecting. The cache is written
// before LOGOUT, so a failed LOGOUT fails the call with the cache already changed.
Result<records::CachedMessage> refetch_imap_message(const Context& context,
                                                    const records::MailAccount& account,
                                                    const records::CachedMessage& cached,
                                                    std::string_view folder_id);
// The same for a message known by its id alone, found by its INBOX UID.
Result<records::CachedMessage> refetch_imap_message(const Context& context,
                                                    const records::MailAccount& account,
                                                    std::string_view message_id,
                                                    std::string_view folder_id);

} // namespace kalvo::sync
