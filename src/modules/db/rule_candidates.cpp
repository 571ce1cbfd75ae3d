/*
 * Walks the cached messages that match a query and hands each one to a visitor without copying its
 * texts. visit_rule_candidates picks one of two SELECTs, steps through the result and has read_row
 * build a row of views into SQLite's memory. Those views last until the next step, so a visitor
 * that wants to keep a message calls to_cached_message while it still has the row.
 */
#include "modules/db/rule_candidates.h"

#include <algorithm>

namespace kalvo::db {
namespace {

// The columns in the order read_row reads them; with the body or with NULL in its place.
constexpr const char* kCandidatesWithBody =
    "SELECT id, account_id, folder, from_addr, to_addr, cc_addr, subject, body_preview, body, "
    "raw_headers, received_at, is_read, is_important, category, has_attachments FROM messages "
    "WHERE account_id = ?1 AND (?2 IS NULL OR folder = ?2) AND (?3 = 0 OR is_read = 0) "
    "AND (?4 IS NULL OR received_at >= ?4) ORDER BY received_at DESC LIMIT ?5";
// The NULL keeps the place of body, so raw_headers stays at index 9 and read_row serves both
// queries. The filters are the same in both texts and have to be changed together. A NULL ?2 or ?4
// switches its filter off, and so does 0 for ?3. Rows with equal received_at have no defined order
// between them.
constexpr const char* kCandidatesWithoutBody =
    "SELECT id, account_id, folder, from_addr, to_addr, cc_addr, subject, body_preview, NULL AS "
    "body, "
    "raw_headers, received_at, is_read, is_important, category, has_attachments FROM messages "
    "WHERE account_id = ?1 AND (?2 IS NULL OR folder = ?2) AND (?3 = 0 OR is_read = 0) "
    "AND (?4 IS NULL OR received_at >= ?4) ORDER BY received_at DESC LIMIT ?5";

// Copies no text, only pointers and lengths. The result must not be used after the statement is
// stepped, reset or destroyed.
Result<RuleCandidateRow> read_row(const Statement& row) {
  RuleCandidateRow r;
  KALVO_TRY(r.id, row.text_view(0));
  KALVO_TRY(r.accountId, row.text_view(1));
  KALVO_TRY(r.folder, row.text_view(2));
  KALVO_TRY(r.fromAddr, row.text_view(3));
  KALVO_TRY(r.toAddr, row.text_view(4));
  KALVO_TRY(r.ccAddr, row.text_view(5));
  KALVO_TRY(r.subject, row.text_view(6));
  KALVO_TRY(r.bodyPreview, row.text_view(7));
  // '' is how the table says that no body is stored.
  KALVO_TRY(const std::optional<std::string_view> body, row.optional_text_view(8));
  if (body && !body->empty())
    r.body = body;
  KALVO_TRY(r.rawHeaders, row.text_view(9));
  KALVO_TRY(r.receivedAt, row.text_view(10));
  KALVO_TRY(r.isRead, row.flag(11));
  KALVO_TRY(r.isImportant, row.flag(12));
  KALVO_TRY(r.category, row.optional_text_view(13));
  KALVO_TRY(r.hasAttachments, row.flag(14));
  return r;
}

// Built in place because a string_view does not convert to a string implicitly. An absent text
// stays absent and does not become an empty string.
std::optional<std::string> copy(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(std::in_place, *text) : std::nullopt;
}

} // namespace

records::CachedMessage to_cached_message(const RuleCandidateRow& row) {
  records::CachedMessage message;
  message.id = row.id;
  message.accountId = row.accountId;
  message.folder = row.folder;
  message.fromAddr = row.fromAddr;
  message.toAddr = row.toAddr;
  message.ccAddr = row.ccAddr;
  message.subject = row.subject;
  message.bodyPreview = row.bodyPreview;
  message.body = copy(row.body);
  message.rawHeaders = row.rawHeaders;
  message.receivedAt = row.receivedAt;
  message.isRead = row.isRead;
  message.isImportant = row.isImportant;
  message.category = copy(row.category);
  message.hasAttachments = row.hasAttachments;
  return message;
}

Result<void> visit_rule_candidates(Connection& connection, const RuleCandidateQuery& query,
                                   const std::function<void(const RuleCandidateRow&)>& visit) {
  // A limit of 0 becomes 1 and one of 5000 becomes 1000, so there is no value that means
  // unlimited.
  const std::uint32_t limit = std::clamp<std::uint32_t>(query.limit, 1, 1000);
  KALVO_TRY(Statement statement,
            connection.prepare(query.with_body ? kCandidatesWithBody : kCandidatesWithoutBody,
                               query.account_id, query.folder, query.only_unread, query.earliest,
                               limit));
  while (true) {
    KALVO_TRY(const bool has_row, statement.step());
    // The end of the rows is the only successful way out, and an empty result reaches it without
    // calling visit.
    if (!has_row)
      return {};
    // Read completely before the visitor is called, so visit never sees a row that failed halfway.
    KALVO_TRY(const RuleCandidateRow row, read_row(statement));
    visit(row);
  }
}

} // namespace kalvo::db
