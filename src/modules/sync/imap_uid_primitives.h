#pragma once

// The UID commands every IMAP operation of a cached message is built from, on a logged-in client
// whose mailbox the caller has selected: whether the mailbox holds a UID, the exact copies of a
// Message-ID, and the copy, move and removal of UIDs with the server's fallbacks. A command on a
// UID that names no message answers OK having done nothing, so each of them tells that case
// apart as not found.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/db/message_queries.h"
#include "modules/imap/client.h"

namespace kalvo::sync {
namespace detail {

// The error behind a Portuguese prefix, its kind kept.
Error prefixed(std::string_view prefix, Error error);
// The message is not where it was looked for: not_found, "O e-mail não foi encontrado.".
Error message_missing();

} // namespace detail

// The UID after the last ":" of the message id (the whole id when it has none): an optional "+",
// then decimal digits, from 1 to 4294967295. None for a blank or "local" account id.
std::optional<std::uint32_t> parse_imap_uid(std::string_view account_id,
                                            std::string_view message_id);

// In the selected mailbox, the UIDs, ascending and each once, of every message whose own
// Message-ID header is the same (same_message_id) as `message_id`: the server's search gives the
// candidates, whose Message-ID headers are then fetched (BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]).
// Empty when none is. A failed command fails with the client's own text.
Result<std::vector<std::uint32_t>> find_by_message_id(imap::Client& client,
                                                      std::string_view message_id);

// The first exact copy of the message in the selected mailbox; not found with "A mensagem movida
// não foi localizada na pasta de destino." when there is none.
Result<std::uint32_t> find_one_by_message_id(imap::Client& client, std::string_view message_id);

// Whether the selected mailbox holds the UID (UID FETCH {uid} UID).
Result<bool> holds_uid(imap::Client& client, std::uint32_t uid);

// Where a copy or a move of one UID went, as its COPYUID told (UIDPLUS): none when the answer
// said nothing of it.
using Destination = std::optional<db::MailboxUid>;

// UID COPY of one UID of the selected mailbox. An answer without COPYUID (a server without
// UIDPLUS) does not say whether the UID named a message: the mailbox is asked.
Result<Destination> copy_uid(imap::Client& client, std::uint32_t uid, std::string_view mailbox);

// STORE \Deleted on the UIDs of the selected mailbox and, with UIDPLUS only, UID EXPUNGE of
// exactly those (never a plain EXPUNGE, which would take other sessions' deletions too). Each
// failure behind the caller's prefix.
Result<void> remove_uids(imap::Client& client, const imap::Capabilities& capabilities,
                         std::span<const std::uint32_t> uids, std::string_view mark_failure,
                         std::string_view expunge_failure);

// UID MOVE of one UID of the selected mailbox, or its COPY + \Deleted (+ UID EXPUNGE) fallback.
// A move that took a message says so: its EXPUNGE, and COPYUID with UIDPLUS.
Result<Destination> move_uid(imap::Client& client, const imap::Capabilities& capabilities,
                             std::uint32_t uid, std::string_view mailbox);

} // namespace kalvo::sync
