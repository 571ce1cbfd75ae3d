#pragma once

// The synchronisation of one account's inbox into the cache, under the account's lock: the
// command `run_sync_once` runs `sync_account_mailbox` on the blocking pool. A Google OAuth account
// is synchronised by gmail_api through the Gmail history. Over IMAP it first brings the inbox
// mail the cache holds in line with the server (inbox_reconciliation.h), then fetches
// the inbox's UIDs above the stored last UID (the newest 100 the first time) in batches of 20,
// stores each batch in one transaction, runs the rules hook on each message and announces new
// inbox mail; then it stores the new last UID, logs out, and writes the account's `lastSyncAt`,
// its folders' unread counts and the stored rules into "config.json". The fetches of the next
// batches are sent while a batch is parsed and stored, so the server keeps sending, and a second
// thread reads the next batches while the run's thread stores one, both threads parsing whenever
// the run's thread has nothing to store; batches are still stored and handed to the rules one
// after another, in order, on the run's thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/notifications/event_sink.h"
#include "modules/rules/sync_rules_hook.h"
#include "modules/sync/account_sync_lock.h"
#include "modules/sync/imap_session.h"
#include "records/sync_records.h"

namespace kalvo::sync {

// The referenced services outlive every call that is given the context.
struct WorkerContext {
  // The IMAP session: the settings, the credential store, the clock, the Google token endpoint
  // and the TLS trust.
  Context session;
  // The process's one registry of accounts being synchronised.
  AccountSyncLocks& locks;
  // Applies the rules to every newly stored message.
  rules::SyncRulesHook& rules_hook;
};

// The most UIDs of one UID FETCH, and the most messages a first synchronisation brings in.
inline constexpr std::size_t kSyncBatchSize = 20;
inline constexpr std::size_t kFirstSyncMessageCount = 100;
// The most batch fetches sent and not yet read: the one being read and those sent ahead of it.
inline constexpr std::size_t kFetchesInFlight = 3;
// The most batches read (and being parsed, or parsed) ahead of the one being stored.
inline constexpr std::size_t kBatchesReadAhead = 2;

// `ascending` is the inbox's UIDs in ascending order, each once. With a stored last UID, those
// above it; without one (a first synchronisation), the last kFirstSyncMessageCount.
std::vector<std::uint32_t> select_uids_to_fetch(std::span<const std::uint32_t> ascending,
                                                std::optional<std::uint32_t> last_uid);
// The UIDs a search returned, each once, in ascending order.
std::vector<std::uint32_t> collect_uid_set(std::span<const std::uint32_t> uids);
// The UIDs in decimal, in the order given.
std::vector<std::string> collect_uid_strings(std::span<const std::uint32_t> uids);
// The outcome sentence of a run that brought in `count` messages.
std::string describe_sync_outcome(std::uint64_t count, bool first_synchronisation);
// What follows the outcome sentence for the messages a run had to leave out, one sentence with
// its reason each; empty when there are none.
std::string describe_left_out(std::span<const std::string> reasons);
// What follows for the first rule that failed in a run (" Uma regra falhou: {failure}"); empty
// when none did.
std::string describe_rule_failure(const std::optional<std::string>& failure);
// What follows for the changes of mail the run could not finish (pending_change_finisher.h): each
// notice after a space; empty when there are none.
std::string describe_notices(std::span<const std::string> notices);

// Blocking. `app` receives "mail-sync-new-message" for each new message that stays in the inbox
// (none on a first synchronisation, nor for a message the cache held already, such as one moved
// back into the inbox); without one nothing is announced. The lock of `account_id`
// is held from the first step to the last and released on every path. A rule whose action fails
// is no failure of the run: it is recorded in the rule's history, the run goes on, and the first
// such rule is named in the answer's message. Every failure is one error text; what a failure
// leaves stored depends on where it came: batches stored before it stay, the last UID moves only
// once every batch is stored, and "config.json" changes only after all server work succeeded.
Result<records::SyncResult> sync_account_mailbox(const WorkerContext& context,
                                                 notifications::EventSink* app,
                                                 std::string_view account_id);

} // namespace kalvo::sync
