#pragma once

// The cache's side of bringing an IMAP inbox in line with its server: the cached inbox rows
// named by their UID, and the removals and flag changes a synchronisation found, written in one
// transaction.

#include "common/result.h"
#include "modules/db/connection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalvo::db {

// A cached inbox row of an IMAP account whose id is "{account id}:inbox:{uid}".
struct InboxRow {
  std::uint32_t uid = 0;
  std::string id;
  bool is_read = false;
  bool is_important = false;
};

// The account's rows in the folder "inbox" named by a UID, ascending by UID. Rows of other ids
// (none a synchronisation writes) are not listed, so nothing here ever touches them.
Result<std::vector<InboxRow>> list_inbox_rows(Connection& connection,
                                              const std::string& account_id);

// New flags for a row, from the flags it was listed with.
struct InboxFlagChange {
  InboxRow row;
  bool is_read = false;
  bool is_important = false;
};

struct InboxReconciliation {
  // The ids of rows whose message is no longer in the server's inbox.
  std::vector<std::string> removed;
  std::vector<InboxFlagChange> flags;
};

// The ids a change made in the app and not yet confirmed by the server holds back, read inside
// the transaction that writes the reconciliation.
using HeldBackIds = std::function<Result<std::vector<std::string>>(Connection&)>;

// In one transaction, leaving alone every id `held_back` names: each removed row that is still
// in the inbox goes, its attachment rows with it; each change of flags is written where the row
// is still in the inbox with the flags it was listed with (a change another command committed
// since then stands). Answers the downloaded files of the attachment rows that went, for the
// caller to remove once the transaction is committed.
Result<std::vector<std::string>> apply_inbox_reconciliation(Connection& connection,
                                                            const std::string& account_id,
                                                            const InboxReconciliation& changes,
                                                            const HeldBackIds& held_back);

} // namespace kalvo::db
