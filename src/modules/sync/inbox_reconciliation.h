#pragma once

// What a synchronisation does with the inbox mail the cache holds already: a row whose UID the
// server's inbox no longer has leaves the cache with its attachment rows and downloaded files,
// and the read and important flags of the others follow the server's \Seen and \Flagged. With
// CONDSTORE only the messages changed since the stored mod-sequence are asked for (nothing at
// all while the mailbox's HIGHESTMODSEQ has not moved); without it, the flags of the whole known
// range in one UID FETCH. A change made in the app that the server has not confirmed yet is left
// alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/environment.h"
#include "common/result.h"
#include "modules/db/inbox_reconciliation.h"
#include "modules/imap/client.h"

namespace kalvo::sync {

// What the run learned of the server's inbox before any new mail is fetched.
struct InboxServerView {
  // UID SEARCH ALL, ascending, each once.
  std::span<const std::uint32_t> uids;
  // The highest UID the search could have seen: a cached row above it may name a message that
  // came in after the search (moved into the inbox meanwhile), so it is not taken for gone.
  std::uint32_t newest_known = 0;
  // The UIDs this run fetches whole, ascending: their flags come with them.
  std::span<const std::uint32_t> to_fetch;
  // The mailbox's HIGHESTMODSEQ as selected with CONDSTORE, and the one stored by the last run
  // in the same UIDVALIDITY; either none when unknown.
  std::optional<std::uint64_t> highest_mod_sequence;
  std::optional<std::uint64_t> stored_mod_sequence;
};

// Brings the cached inbox rows of the account in line with `view`, asking the server for flags
// over `client` (one round trip at most) and writing every change in one transaction. Downloaded
// files of removed rows are removed from the data folder's "attachments" once the rows are gone.
Result<void> reconcile_inbox(imap::Client& client, const std::string& db_path,
                             const common::Environment& environment, const std::string& account_id,
                             const InboxServerView& view, const db::HeldBackIds& held_back);

} // namespace kalvo::sync
