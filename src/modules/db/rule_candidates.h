#pragma once

// The cached messages a manual rule run or its preview works on, read one row at a time. A
// preview only counts what the rules match, so it reads each row where SQLite holds it instead
// of copying a thousand bodies into messages first.

#include "common/result.h"
#include "modules/db/connection.h"
#include "records/mail_results.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalvo::db {

// Newest received first; no folder means every folder of the account; the limit is held to
// 1..1000. Without the body, the body column is not read and every row comes without one (its
// preview text stays), for callers whose rules never read it.
struct RuleCandidateQuery {
  std::string account_id;
  std::optional<std::string> folder;
  bool only_unread = false;
  // The earliest received_at taken, inclusive.
  std::optional<std::string> earliest;
  std::uint32_t limit = 1000;
  bool with_body = true;
};

// One candidate as SQLite holds it: every view is valid only while the visitor that receives the
// row runs. The fields are those of a records::CachedMessage.
struct RuleCandidateRow {
  std::string_view id;
  std::string_view accountId;
  std::string_view folder;
  std::string_view fromAddr;
  std::string_view toAddr;
  std::string_view ccAddr;
  std::string_view subject;
  std::string_view bodyPreview;
  // None when no body is stored ('' in the table) or the body was not read.
  std::optional<std::string_view> body;
  std::string_view rawHeaders;
  std::string_view receivedAt;
  bool isRead = false;
  bool isImportant = false;
  std::optional<std::string_view> category;
  bool hasAttachments = false;
};

// A copy that outlives the row.
records::CachedMessage to_cached_message(const RuleCandidateRow& row);

// Calls `visit` for each candidate in order. A row that cannot be read (a text column holding
// NULL or another type) ends the walk with that error, after the rows before it were visited.
// The statement holds a read of the database until the walk ends, so `visit` must not wait on
// anything outside.
Result<void> visit_rule_candidates(Connection& connection, const RuleCandidateQuery& query,
                                   const std::function<void(const RuleCandidateRow&)>& visit);

} // namespace kalvo::db
