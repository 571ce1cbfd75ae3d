#pragma once

// The one finisher of the changes of mail whose outcome was lost (db/pending_changes.h): every
// command and rule action that changes mail on an IMAP server records the change before its
// server step, and whatever cut it short (a crash, a cut connection, a cache that could not be
// written) leaves the record behind. The synchronisation of the account finishes them all before
// anything else, and a command first finishes those of the message it acts on.
//
// A record is finished by looking at the server, never by guessing: the message is looked up
// where it was (its INBOX UID, or its exact Message-ID) and, when it is no longer there, where the
// change should have left it (the exact Message-ID; a move into the inbox answers the greatest
// UID found there), and the cache follows what the server shows: folder, read and important
// flags, category. A message found nowhere leaves the cache, and the
// change ends with a notice (and, for a rule action, a line in the rule's history). A rule
// action found done is recorded as done, so no later run makes it twice. A forward is never
// looked up: a claim left unconfirmed may or may not have been sent, so it is not sent again but
// reported (settle_unconfirmed_forward).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/db/connection.h"
#include "modules/db/pending_changes.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"
#include "records/mail_results.h"

namespace kalvo::sync {

// The record of a change of the cached message that lies in `folder` now: its INBOX UID while
// that folder is the inbox, and the Message-ID that finds it anywhere.
db::PendingChange describe_pending_change(const records::MailAccount& account,
                                          const records::CachedMessage& message,
                                          std::string_view folder, db::PendingChangeKind kind);

// Finishes the account's records, oldest first, or only those of one cached message; answers
// the notices of the changes that could not be finished. No record, no connection. A record
// whose lookup fails (the server unreachable) stays for the next time and fails the call.
Result<std::vector<std::string>>
finish_pending_changes(const Context& context, const records::MailAccount& account,
                       std::optional<std::string_view> message_id = std::nullopt);

// Whether a failed server step surely changed nothing: refused before the server was reached, or
// answered so. Any other failure (a cut connection, a time-out, an answer that could not be read)
// may have come after the change was made, so its record stays for the finisher.
bool failure_left_server_unchanged(ErrorKind kind);

// The result a rule action's execution is left with when its forward was claimed and never
// confirmed: it counts as done, so the forward is not sent again.
inline constexpr std::string_view kUnconfirmedForward = "unconfirmed";

// Ends a forward's claim found unconfirmed, in one transaction: its execution is recorded as
// unconfirmed, the rule's history gets a line saying so, and the record goes. Answers that line.
Result<std::string> settle_unconfirmed_forward(db::Connection& connection,
                                               const db::PendingChange& claim);

} // namespace kalvo::sync
