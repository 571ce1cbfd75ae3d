#pragma once

// The search over cached mail: the message list of a folder and its further pages, the text
// search of the mail view and the combined inbox, newest first, one page at a time. It reads only
// what synchronisation has stored and never reaches a server. Text matching is LIKE over the
// stored columns and the attachments' file names; there is no full-text index.

#include "common/result.h"
#include "records/folder_requests.h"
#include "records/mail_results.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::search {

// A search statement and its values, bound in order as text. The text is made of fixed pieces
// only, and the two numbers of the page bounds.
struct SearchStatement {
  std::string sql;
  std::vector<std::string> values;
};

// Where a page ended: the order key (received_at, id) of its last row. The order is total, since
// ids are unique, so the rows after it are exactly the rows of the following offsets.
struct PageEnd {
  std::string received_at;
  std::string id;
};

// The ends of the latest pages served, so that the request for the page that follows one starts
// after that page's last row, through the order index, instead of stepping again over every row
// before it. A request at any other offset is served by its offset. Safe to share between
// threads: one lock around the few entries.
class PageMemory {
public:
  // The end of a page of `key` that was followed by the row at `offset`, if one is remembered.
  std::optional<PageEnd> find(const std::string& key, std::uint64_t offset);
  // The page of `key` whose last row is `end` is followed by the row at `next_offset`.
  void remember(const std::string& key, std::uint64_t next_offset, PageEnd end);

private:
  struct Entry {
    std::string key;
    std::uint64_t next_offset;
    PageEnd end;
  };
  static constexpr std::size_t max_entries = 16;
  std::mutex mutex_;
  std::deque<Entry> entries_; // the latest first
};

// Whether the request is for the account "local" (any ASCII letter case, exactly as sent), which
// no search touches.
bool is_local_account_search(const records::SearchRequest& request);

// The statement of the request's page. With `after`, the page holds the rows that follow that row
// in the order, from the first (no rows skipped by count).
SearchStatement build_search_statement(const records::SearchRequest& request,
                                       const PageEnd* after = nullptr);

// The body of the command `search_cached_messages`, over the cache database at `db_path` (the
// caller gives the path of "cache.sqlite" in the data folder). A failure of the database, reading
// any row included, fails the whole search.
Result<std::vector<records::CachedMessage>>
search_cached_messages(const std::string& db_path, const records::SearchRequest& request);
// The same, continuing from the end of the previous page when the request asks for the page that
// follows one that `pages` remembers. The rows are those of the offset while the matching mail
// is unchanged; when mail was stored or removed before that end in between, the page still
// starts right after the row that ended the previous one, so no row is shown twice or skipped.
Result<std::vector<records::CachedMessage>>
search_cached_messages(const std::string& db_path, const records::SearchRequest& request,
                       PageMemory& pages);

} // namespace kalvo::search
