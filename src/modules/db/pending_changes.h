#pragma once

// The changes of mail that were sent to a server and whose cache step is not done yet. A command
// or a rule action records what it is about to do before it reaches the server, and removes the
// record in the same transaction as the cache step that completes the change; a record still
// there at the next start, command or synchronisation of its account names a change whose
// outcome was lost (a crash, a cut connection, a cache that could not be written), which the
// synchronisation's finisher looks up on the server and completes.

#include "common/result.h"
#include "modules/db/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::db {

// What the change does. The texts are stored.
enum class PendingChangeKind {
  move,     // to target_folder
  flag,     // the IMAP flag `detail` set (value) or cleared
  category, // the category `detail`
  expunge,  // deleted for good from `folder`
  copy,     // a copy into target_folder; the cache has nothing to do
  forward,  // a forward sent by a rule
};

std::string_view pending_change_kind_text(PendingChangeKind kind);
std::optional<PendingChangeKind> parse_pending_change_kind(std::string_view text);

struct PendingChange {
  std::int64_t id = 0; // given by record_pending_change
  std::string account_id{};
  std::string message_id{}; // the cached row
  PendingChangeKind kind = PendingChangeKind::move;
  // Where the message lies when the change starts: its cached folder, its INBOX UID while that
  // folder is the inbox, and the Message-ID header that finds it anywhere.
  std::string folder{};
  std::optional<std::uint32_t> uid{};
  std::string message_id_header{};
  std::optional<std::string> target_folder{};
  std::optional<std::string> detail{};
  bool value = false;
  // The rule action making the change; none for a command.
  std::optional<std::string> rule_id{};
  std::uint32_t rule_revision = 0;
  std::optional<std::string> action_key{};
  std::string recorded_at{}; // set by record_pending_change
};

// Stores the record with the time now and answers its id.
Result<std::int64_t> record_pending_change(Connection& connection, const PendingChange& change);

// Removes the record; one already gone is no error.
Result<void> remove_pending_change(Connection& connection, std::int64_t id);

// The account's records, oldest first.
Result<std::vector<PendingChange>> list_pending_changes(Connection& connection,
                                                        std::string_view account_id);

// The record of that rule action on that message, if one is left.
Result<std::optional<PendingChange>>
find_pending_rule_change(Connection& connection, std::string_view account_id,
                         std::string_view message_id, std::string_view rule_id,
                         std::uint32_t rule_revision, std::string_view action_key);

// The cached message ids of the account with a recorded change not yet confirmed, ascending and
// each once.
Result<std::vector<std::string>> pending_change_message_ids(Connection& connection,
                                                            std::string_view account_id);

} // namespace kalvo::db
