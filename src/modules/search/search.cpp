#include "modules/search/search.h"

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/message_store.h"
#include "records/local_account.h"

#include <algorithm>
#include <cstdint>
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

SearchStatement build_search_statement(const records::SearchRequest& request) {
  SearchStatement statement;
  std::string& sql = statement.sql;
  sql.reserve(640);
  // The lists ask without bodies; the body column is still searched below.
  sql += "SELECT ";
  sql += db::message_row_columns(request.includeBody);
  sql += " FROM messages WHERE 1 = 1";
  if (const std::string* account = filter_value(request.accountId)) {
    sql += " AND account_id = ?";
    statement.values.push_back(*account);
  }
  if (const std::string* folder = filter_value(request.folder)) {
    sql += " AND folder = ?";
    statement.values.push_back(*folder);
  }
  if (const std::string_view query = common::trim(request.query); !query.empty()) {
    // The user's own text is the pattern: "%" and "_" in it act as wildcards.
    sql += " AND (from_addr LIKE ? OR to_addr LIKE ? OR cc_addr LIKE ? OR subject LIKE ?"
           " OR body LIKE ? OR id IN (SELECT message_id FROM attachments WHERE file_name LIKE ?))";
    const std::string pattern = fmt::format("%{}%", query);
    statement.values.insert(statement.values.end(), 6, pattern);
  }
  if (const std::string* from = filter_value(request.dateFrom)) {
    sql += " AND received_at >= ?";
    statement.values.push_back(*from);
  }
  if (const std::string* to = filter_value(request.dateTo)) {
    sql += " AND received_at <= ?";
    statement.values.push_back(*to);
  }
  const std::uint32_t limit = std::clamp<std::uint32_t>(request.limit, 1, max_page_size);
  sql +=
      fmt::format(" ORDER BY received_at DESC, id DESC LIMIT {} OFFSET {}", limit, request.offset);
  return statement;
}

Result<std::vector<records::CachedMessage>>
search_cached_messages(const std::string& db_path, const records::SearchRequest& request) {
  if (is_local_account_search(request))
    return std::vector<records::CachedMessage>{};
  const SearchStatement search = build_search_statement(request);
  KALVO_TRY(auto connection, db::Connection::open(db_path));
  KALVO_TRY(auto statement, connection.prepare(search.sql));
  for (std::size_t i = 0; i < search.values.size(); ++i)
    KALVO_CHECK(statement.bind(static_cast<int>(i + 1), search.values[i]));
  // Only the rows of the page leave SQLite; the others are skipped inside it.
  return db::collect_rows(statement, db::map_cached_message_row);
}

} // namespace kalvo::search
