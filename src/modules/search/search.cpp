#include "modules/search/search.h"

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/message_store.h"
#include "records/local_account.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include <fmt/format.h>

namespace kalvo::search {

namespace {

constexpr std::uint32_t max_page_size = 100;

// Present and not blank: the value as it was sent, untrimmed.
const std::string* filter_value(const std::optional<std::string>& value) {
  return value && !common::is_blank(*value) ? &*value : nullptr;
}

} // namespace

bool is_local_account_search(const records::SearchRequest& request) {
  return request.accountId && records::is_local_account(*request.accountId);
}

namespace {

// The WHERE pieces of a request and their values: what decides which rows match, apart from the
// page bounds.
SearchStatement build_filters(const records::SearchRequest& request) {
  SearchStatement filters;
  std::string& sql = filters.sql;
  if (const std::string* account = filter_value(request.accountId)) {
    sql += " AND account_id = ?";
    filters.values.push_back(*account);
  }
  if (const std::string* folder = filter_value(request.folder)) {
    sql += " AND folder = ?";
    filters.values.push_back(*folder);
  }
  if (const std::string_view query = common::trim(request.query); !query.empty()) {
    // The user's own text is the pattern: "%" and "_" in it act as wildcards. The attachments
    // are looked up per message examined, through their message index, never read whole.
    sql += " AND (from_addr LIKE ? OR to_addr LIKE ? OR cc_addr LIKE ? OR subject LIKE ?"
           " OR body LIKE ? OR EXISTS (SELECT 1 FROM attachments"
           " WHERE attachments.message_id = messages.id AND file_name LIKE ?))";
    const std::string pattern = fmt::format("%{}%", query);
    filters.values.insert(filters.values.end(), 6, pattern);
  }
  if (const std::string* from = filter_value(request.dateFrom)) {
    sql += " AND received_at >= ?";
    filters.values.push_back(*from);
  }
  if (const std::string* to = filter_value(request.dateTo)) {
    sql += " AND received_at <= ?";
    filters.values.push_back(*to);
  }
  return filters;
}

SearchStatement build_statement(const records::SearchRequest& request, SearchStatement filters,
                                const PageEnd* after) {
  SearchStatement statement;
  std::string& sql = statement.sql;
  sql.reserve(720);
  // The lists ask without bodies; the body column is still searched by the text filter.
  sql += "SELECT ";
  sql += db::message_row_columns(request.includeBody);
  sql += " FROM messages WHERE 1 = 1";
  sql += filters.sql;
  statement.values = std::move(filters.values);
  std::uint32_t offset = request.offset;
  if (after != nullptr) {
    // The order's own key, so the order indexes find the first row of the page directly.
    sql += " AND (received_at, id) < (?, ?)";
    statement.values.push_back(after->received_at);
    statement.values.push_back(after->id);
    offset = 0;
  }
  const std::uint32_t limit = std::clamp<std::uint32_t>(request.limit, 1, max_page_size);
  sql += fmt::format(" ORDER BY received_at DESC, id DESC LIMIT {} OFFSET {}", limit, offset);
  return statement;
}

// The identity of a request's matching rows in one database: the path and the filters with their
// values, each value prefixed by its length so that no two requests share a key.
std::string page_key(const std::string& db_path, const SearchStatement& filters) {
  std::string key = fmt::format("{}:{}|{}", db_path.size(), db_path, filters.sql);
  for (const std::string& value : filters.values)
    fmt::format_to(std::back_inserter(key), "|{}:{}", value.size(), value);
  return key;
}

Result<std::vector<records::CachedMessage>> run_search(const std::string& db_path,
                                                       const SearchStatement& search) {
  KALVO_TRY(auto connection, db::Connection::open(db_path));
  KALVO_TRY(auto statement, connection.prepare(search.sql));
  for (std::size_t i = 0; i < search.values.size(); ++i)
    KALVO_CHECK(statement.bind(static_cast<int>(i + 1), search.values[i]));
  // Only the rows of the page leave SQLite; the others are skipped inside it.
  return db::collect_rows(statement, db::map_cached_message_row);
}

} // namespace

std::optional<PageEnd> PageMemory::find(const std::string& key, std::uint64_t offset) {
  const std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_)
    if (entry.next_offset == offset && entry.key == key)
      return entry.end;
  return std::nullopt;
}

void PageMemory::remember(const std::string& key, std::uint64_t next_offset, PageEnd end) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.next_offset == next_offset && entry.key == key;
  });
  entries_.push_front({key, next_offset, std::move(end)});
  if (entries_.size() > max_entries)
    entries_.pop_back();
}

SearchStatement build_search_statement(const records::SearchRequest& request,
                                       const PageEnd* after) {
  return build_statement(request, build_filters(request), after);
}

Result<std::vector<records::CachedMessage>>
search_cached_messages(const std::string& db_path, const records::SearchRequest& request) {
  if (is_local_account_search(request))
    return std::vector<records::CachedMessage>{};
  return run_search(db_path, build_search_statement(request));
}

Result<std::vector<records::CachedMessage>>
search_cached_messages(const std::string& db_path, const records::SearchRequest& request,
                       PageMemory& pages) {
  if (is_local_account_search(request))
    return std::vector<records::CachedMessage>{};
  SearchStatement filters = build_filters(request);
  const std::string key = page_key(db_path, filters);
  const std::optional<PageEnd> after =
      request.offset > 0 ? pages.find(key, request.offset) : std::nullopt;
  KALVO_TRY(auto rows, run_search(db_path, build_statement(request, std::move(filters),
                                                           after ? &*after : nullptr)));
  if (!rows.empty())
    pages.remember(key, std::uint64_t{request.offset} + rows.size(),
                   {rows.back().receivedAt, rows.back().id});
  return rows;
}

} // namespace kalvo::search
