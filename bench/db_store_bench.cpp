// Storing synchronised mail: the message store against a bare SQLite insert loop.
//
//   bench_db_store [messages=100000] [folder=$TMPDIR] [rounds=3]
//
// Both sides write the same rows (4 KiB bodies, 0 to 2 attachments each) in transactions of 20
// messages into a database created by open_cache_database, so schema, indexes, journal mode and
// `synchronous` (NORMAL, as every connection of the store sets it on a WAL file) are the same.
// The store upserts each batch in its own transaction on a connection held for the run, as a
// synchronisation does; it is also measured opening a connection per batch. The bare loop keeps
// one connection and its prepared INSERTs for the whole run.
//
// Each round runs the three sides in turn, the order reversed from round to round, and pairs
// each store side with the bare loop of the same round: the figures are the ratios of those pairs
// (min / median / max), the goal a median of at least 0.9 for the store on one connection.

#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "paired.h"
#include "synthetic_mail.h"

#include <fmt/format.h>
#include <sqlite3.h>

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
using Clock = std::chrono::steady_clock;

constexpr std::size_t batch_size = 20;
constexpr std::size_t body_size = 4096;

std::vector<CachedMessageWithAttachments> make_messages(std::size_t count) {
  kalvo::bench::SyntheticMail mail(
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,", body_size);
  std::vector<CachedMessageWithAttachments> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    messages.push_back(mail.next());
  return messages;
}

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_db_store: {}\n", what);
  std::exit(1);
}

std::uint64_t database_bytes(const std::string& path) {
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + suffix, ec);
    if (!ec)
      total += size;
  }
  return total;
}

// One synchronisation run: a connection held for the run, one transaction per batch.
double run_store(const std::string& path, const std::vector<CachedMessageWithAttachments>& all) {
  const auto started = Clock::now();
  auto connection = kalvo::db::Connection::open(path);
  if (!connection)
    die("store open: " + connection.error());
  for (std::size_t i = 0; i < all.size(); i += batch_size) {
    const std::vector<CachedMessageWithAttachments> batch(
        all.begin() + static_cast<std::ptrdiff_t>(i),
        all.begin() + static_cast<std::ptrdiff_t>(std::min(i + batch_size, all.size())));
    auto stored = kalvo::db::store_synced_messages(*connection, batch);
    if (!stored)
      die("store: " + stored.error());
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// Each batch through the operation that opens its own connection.
double run_store_by_path(const std::string& path,
                         const std::vector<CachedMessageWithAttachments>& all) {
  const auto started = Clock::now();
  for (std::size_t i = 0; i < all.size(); i += batch_size) {
    const std::vector<CachedMessageWithAttachments> batch(
        all.begin() + static_cast<std::ptrdiff_t>(i),
        all.begin() + static_cast<std::ptrdiff_t>(std::min(i + batch_size, all.size())));
    auto stored = kalvo::db::store_synced_messages(path, batch);
    if (!stored)
      die("store: " + stored.error());
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double run_raw(const std::string& path, const std::vector<CachedMessageWithAttachments>& all) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    die("raw open failed");
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  // What the store's connections set on a WAL file, so that both sides flush alike.
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert_message = nullptr;
  sqlite3_stmt* insert_attachment = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages (id, account_id, folder, from_addr, to_addr, cc_addr, "
                     "subject, body_preview, body, raw_headers, received_at, is_read, "
                     "is_important, category, has_attachments) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                     "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                     -1, &insert_message, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO attachments (id, message_id, file_name, mime_type, size_bytes, "
                     "cached_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     -1, &insert_attachment, nullptr);
  if (!insert_message || !insert_attachment)
    die(std::string("raw prepare: ") + sqlite3_errmsg(db));
  const auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  const auto step = [&](sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE)
      die(std::string("raw step: ") + sqlite3_errmsg(db));
    sqlite3_reset(s);
  };

  const auto started = Clock::now();
  for (std::size_t i = 0; i < all.size(); i += batch_size) {
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    for (std::size_t j = i; j < std::min(i + batch_size, all.size()); ++j) {
      const auto& m = all[j].message;
      text(insert_message, 1, m.id);
      text(insert_message, 2, m.accountId);
      text(insert_message, 3, m.folder);
      text(insert_message, 4, m.fromAddr);
      text(insert_message, 5, m.toAddr);
      text(insert_message, 6, m.ccAddr);
      text(insert_message, 7, m.subject);
      text(insert_message, 8, m.bodyPreview);
      text(insert_message, 9, *m.body);
      text(insert_message, 10, m.rawHeaders);
      text(insert_message, 11, m.receivedAt);
      sqlite3_bind_int(insert_message, 12, m.isRead);
      sqlite3_bind_int(insert_message, 13, m.isImportant);
      sqlite3_bind_null(insert_message, 14);
      sqlite3_bind_int(insert_message, 15, m.hasAttachments);
      step(insert_message);
      for (const auto& a : all[j].attachments) {
        text(insert_attachment, 1, a.id);
        text(insert_attachment, 2, a.messageId);
        text(insert_attachment, 3, a.fileName);
        text(insert_attachment, 4, a.mimeType);
        sqlite3_bind_int64(insert_attachment, 5, static_cast<sqlite3_int64>(a.sizeBytes));
        sqlite3_bind_null(insert_attachment, 6);
        step(insert_attachment);
      }
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      die(std::string("raw commit: ") + sqlite3_errmsg(db));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  sqlite3_finalize(insert_message);
  sqlite3_finalize(insert_attachment);
  sqlite3_close(db);
  return seconds;
}

std::string fresh_database(const std::filesystem::path& folder, const std::string& name) {
  const std::string path = (folder / name).string();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
  auto created = kalvo::db::open_cache_database(path);
  if (!created)
    die("create: " + created.error());
  return path;
}

} // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::filesystem::path root =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::filesystem::path folder = root / fmt::format("kalvo-db-bench-{}", getpid());
  std::filesystem::create_directories(folder);

  fmt::print("preparing {} messages ({} B bodies, 0-2 attachments) in {}\n", count, body_size,
             folder.string());
  const auto messages = make_messages(count);

  struct Side {
    const char* name;
    const char* file;
    double (*run)(const std::string&, const std::vector<CachedMessageWithAttachments>&);
    std::vector<double> rates;
    std::uint64_t bytes = 0;
  };
  std::vector<Side> sides = {
      {"raw SQLite loop", "raw.sqlite", run_raw, {}},
      {"store, one connection per run", "store.sqlite", run_store, {}},
      {"store, one connection per batch", "store-by-path.sqlite", run_store_by_path, {}}};
  for (int round = 1; round <= rounds; ++round) {
    fmt::print("round {}\n", round);
    // The order turns round from one round to the next, so that each store side runs before the
    // raw loop in one round and after it in the next.
    for (std::size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[round % 2 ? k : sides.size() - 1 - k];
      const std::string path = fresh_database(folder, side.file);
      const double seconds = side.run(path, messages);
      side.rates.push_back(static_cast<double>(count) / seconds);
      side.bytes = database_bytes(path);
      fmt::print("  {:40} {:6.2f} s {:8.0f} messages/s\n", side.name, seconds, side.rates.back());
    }
  }
  fmt::print("rounds paired with the raw loop of the same round (ratio min / median / max):\n");
  std::vector<double> store_ratios;
  for (const Side& side : sides) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < side.rates.size(); ++r)
      ratios.push_back(side.rates[r] / sides[0].rates[r]);
    const kalvo::bench::Spread spread = kalvo::bench::spread_of(ratios);
    if (&side == &sides[1])
      store_ratios = ratios;
    fmt::print("  {:40} {:8.0f} messages/s (median) ratio {}, {:5.0f} bytes per message\n",
               side.name, kalvo::bench::median_of(side.rates), kalvo::bench::describe(spread),
               static_cast<double>(side.bytes) / static_cast<double>(count));
  }
  std::filesystem::remove_all(folder);
  return kalvo::bench::report_goal("store on one connection, rate / the raw loop's", store_ratios,
                                   kalvo::bench::Goal::at_least(0.9))
             ? 0
             : 2;
}
