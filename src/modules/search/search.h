#pragma once

// The search over cached mail: the message list of a folder and its further pages, the text
// search of the mail view and the combined inbox, newest first, one page at a time. It reads only
// what synchronisation has stored and never reaches a server. Text matching is LIKE over the
// stored columns and the attachments' file names; there is no full-text index.

#include "common/result.h"
#include "records/folder_requests.h"
#include "records/mail_results.h"

#include <string>
#include <vector>

namespace kalvo::search {

// A search statement and its values, bound in order as text. The text is made of fixed pieces
// only, and the two numbers of the page bounds.
struct SearchStatement {
  std::string sql;
  std::vector<std::string> values;
};

// Whether the request is for the account "local" (any ASCII letter case, exactly as sent), which
// no search touches.
bool is_local_account_search(const records::SearchRequest& request);

SearchStatement build_search_statement(const records::SearchRequest& request);

// The body of the command `search_cached_messages`, over the cache database at `db_path` (the
// caller gives the path of "cache.sqlite" in the data folder). A failure of the database, reading
// any row included, fails the whole search.
Result<std::vector<records::CachedMessage>>
search_cached_messages(const std::string& db_path, const records::SearchRequest& request);

} // namespace kalvo::search
