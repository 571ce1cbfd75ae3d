// The search over cached mail against the same statement run on bare sqlite3 calls.
//
//   bench_search [sizes=10000,50000,100000] [folder=$TMPDIR] [runs=11]
//
// One database grows through the sizes: messages with 4 KiB bodies and 0 to 2 attachments,
// received one minute apart. The word searched for ("orçamento") stands in the body of every
// 2000th message, so a page of 50 is never full before the scan has passed most of the table: the
// cost is that of reading every row, the worst case of a one-word search. A second query looks
// for a word found in one message of 20, whose page fills early.
//
// Both sides do what the command does for each search: open a connection, prepare the statement,
// bind its values, step through the page, copy each row into a CachedMessage, close. The bare side
// uses build_search_statement for the text and values, so the statements are the same. Each run
// is a pair of one search on each side, the side that goes first alternating; the verdict is on
// the pairs' ratios (command / bare, min / median / max), the goal a median of at most 1.05 for
// every query and size, given in the exit status.

#include "common/time.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "modules/search/search.h"
#include "paired.h"
#include "synthetic_mail.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kalvo::db::CachedMessageWithAttachments;
using kalvo::records::CachedMessage;
using kalvo::records::SearchRequest;

constexpr std::size_t body_size = 4096;
constexpr std::size_t rare_every = 2000;
constexpr std::size_t common_every = 20;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_search: {}\n", what);
  std::exit(1);
}

// Letters and spaces only, so that the planted words occur nowhere else.
kalvo::bench::SyntheticMail make_generator() {
  return kalvo::bench::SyntheticMail("bcdfghjklmnpqrstvwxyz BCDFGHJKLMNPQRSTVWXYZ 0123456789.,",
                                     body_size, [](std::size_t i, std::string& body) {
                                       if (i % rare_every == rare_every / 2)
                                         body.replace(body_size / 2, 10, " orçamento");
                                       if (i % common_every == 3)
                                         body.replace(body_size / 3, 8, " reunião");
                                     });
}

void grow(const std::string& path, kalvo::bench::SyntheticMail& generator, std::size_t count) {
  auto connection = kalvo::db::Connection::open(path);
  if (!connection)
    die("open: " + connection.error());
  std::vector<CachedMessageWithAttachments> batch;
  for (std::size_t i = 0; i < count; ++i) {
    batch.push_back(generator.next());
    if (batch.size() == 500 || i + 1 == count) {
      auto stored = kalvo::db::store_synced_messages(*connection, batch);
      if (!stored)
        die("store: " + stored.error());
      batch.clear();
    }
  }
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(data ? data : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// The statement of the search on bare sqlite3 calls, opened as the cache database's connections
// are.
std::vector<CachedMessage> bare_search(const std::string& path, const SearchRequest& request) {
  const kalvo::search::SearchStatement search = kalvo::search::build_search_statement(request);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                          SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    die("bare open failed");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, search.sql.c_str(), static_cast<int>(search.sql.size()), &statement,
                         nullptr) != SQLITE_OK)
    die(std::string("bare prepare: ") + sqlite3_errmsg(db));
  for (std::size_t i = 0; i < search.values.size(); ++i)
    sqlite3_bind_text64(statement, static_cast<int>(i + 1), search.values[i].data(),
                        search.values[i].size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  std::vector<CachedMessage> rows;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    CachedMessage m;
    m.id = column_text(statement, 0);
    m.accountId = column_text(statement, 1);
    m.folder = column_text(statement, 2);
    m.fromAddr = column_text(statement, 3);
    m.toAddr = column_text(statement, 4);
    m.ccAddr = column_text(statement, 5);
    m.subject = column_text(statement, 6);
    m.bodyPreview = column_text(statement, 7);
    if (sqlite3_column_type(statement, 8) == SQLITE_TEXT && sqlite3_column_bytes(statement, 8) > 0)
      m.body = column_text(statement, 8);
    m.rawHeaders = column_text(statement, 9);
    m.receivedAt = column_text(statement, 10);
    m.isRead = sqlite3_column_int64(statement, 11) == 1;
    m.isImportant = sqlite3_column_int64(statement, 12) == 1;
    if (sqlite3_column_type(statement, 13) != SQLITE_NULL)
      m.category = column_text(statement, 13);
    m.hasAttachments = sqlite3_column_int64(statement, 14) == 1;
    rows.push_back(std::move(m));
  }
  if (rc != SQLITE_DONE)
    die(std::string("bare step: ") + sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::vector<CachedMessage> command_search(const std::string& path, const SearchRequest& request) {
  auto found = kalvo::search::search_cached_messages(path, request);
  if (!found)
    die("search: " + found.error());
  return std::move(found).value();
}

struct Figures {
  double command_ms;
  double bare_ms;
  kalvo::bench::Spread ratio;
  std::size_t rows;
};

Figures measure(const std::string& path, const SearchRequest& request, int runs) {
  // One run of each to warm the file cache; and both must give the same page.
  const std::vector<CachedMessage> page = command_search(path, request);
  if (page != bare_search(path, request))
    die("the two sides disagree");
  const kalvo::bench::Pairs pairs = kalvo::bench::run_pairs(
      runs, [&] { command_search(path, request); }, [&] { bare_search(path, request); });
  return {kalvo::bench::median_of(pairs.subject), kalvo::bench::median_of(pairs.base),
          kalvo::bench::spread_of(pairs.ratios), page.size()};
}

std::vector<std::size_t> parse_sizes(const char* text) {
  std::vector<std::size_t> sizes;
  std::string rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    sizes.push_back(std::strtoull(rest.substr(0, comma).c_str(), nullptr, 10));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::size_t> sizes = parse_sizes(argc > 1 ? argv[1] : "10000,50000,100000");
  const std::filesystem::path root =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const int runs = argc > 3 ? std::atoi(argv[3]) : 11;
  const std::filesystem::path folder = root / fmt::format("kalvo-search-bench-{}", getpid());
  std::filesystem::create_directories(folder / "Kalvo");
  const std::string path = (folder / "Kalvo" / "cache.sqlite").string();
  if (auto created = kalvo::db::open_cache_database(path); !created)
    die("create: " + created.error());

  struct Query {
    const char* name;
    SearchRequest request;
  };
  std::vector<Query> queries(3);
  queries[0].name = "rare word, list (no bodies)";
  queries[0].request.query = "orçamento";
  queries[1].name = "rare word, with bodies";
  queries[1].request.query = "orçamento";
  queries[1].request.includeBody = true;
  queries[2].name = "common word, list (no bodies)";
  queries[2].request.query = "reunião";

  kalvo::bench::SyntheticMail generator = make_generator();
  std::size_t stored = 0;
  bool within = true;
  std::vector<double> rare_per_message;
  for (const std::size_t size : sizes) {
    fmt::print("growing to {} messages ...\n", size);
    grow(path, generator, size - stored);
    stored = size;
    for (const Query& query : queries) {
      const Figures figures = measure(path, query.request, runs);
      within = within && figures.ratio.median <= 1.05;
      fmt::print("  {:>7} messages  {:32} rows {:3}  command {:8.2f} ms  bare {:8.2f} ms  ratio "
                 "{}  {:6.2f} us/message\n",
                 size, query.name, figures.rows, figures.command_ms, figures.bare_ms,
                 kalvo::bench::describe(figures.ratio),
                 1000.0 * figures.command_ms / static_cast<double>(size));
      if (&query == &queries[0])
        rare_per_message.push_back(figures.command_ms / static_cast<double>(size));
    }
  }
  if (rare_per_message.size() > 1)
    fmt::print("rare word, cost per message at the largest size / at the smallest: {:.2f}\n",
               rare_per_message.back() / rare_per_message.front());
  std::filesystem::remove_all(folder);
  return within ? 0 : 2;
}
