// The message list, the search and the store at scale: a cache of 1,000,000 messages against one
// of 100,000.
//
//   bench_scale [folder=$TMPDIR/kalvo-scale-bench] [pairs=9]
//
// The two caches are generated once into the folder and reused by later runs (delete the folder
// to make them again): one inbox of synthetic mail (2 KiB bodies, 0 to 2 attachments, received
// one minute apart), stored in batches of 500 on one connection, as a synchronisation stores
// them. The 100,000 are the first 100,000 of the million. The word "orçamento" stands in every
// 2000th body and "reunião" in every 20th; nothing else in the mail contains them.
//
// Measured, as ratios of interleaved pairs (min / median / max):
// - the list page (50 rows of the inbox, no bodies) at offsets 10,000 and 90,000 of the million
//   against page 1 of the same cache: asked cold (the offset alone, nothing remembered) and
//   asked as the list asks it, right after the page before;
// - the search for the rare and the common word (one account, no bodies) in the million against
//   the same search in the 100,000;
// - storing 2,000 new messages into the million against the same into the 100,000 (each pair's
//   messages removed again after it), and the generation's own rates at 0-100k and 900k-1M;
// - the memory of this process.
// Goals: offset 90,000 at most 3 times page 1; the common word at 1M at most 1.2 times at 100k;
// the store rate into the million at least 0.8 of the rate into the 100,000.

#include "common/time.h"
#include "modules/db/cache_database.h"
#include "modules/db/connection.h"
#include "modules/db/message_store.h"
#include "modules/search/search.h"
#include "paired.h"
#include "synthetic_mail.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kalvo::bench::describe;
using kalvo::bench::Pairs;
using kalvo::bench::spread_of;
using kalvo::db::CachedMessageWithAttachments;
using kalvo::records::SearchRequest;

constexpr std::size_t small_size = 100'000;
constexpr std::size_t large_size = 1'000'000;
constexpr std::size_t body_size = 2048;
constexpr std::size_t batch_size = 500;
constexpr std::size_t extra_messages = 2'000;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_scale: {}\n", what);
  std::exit(1);
}

template <class R> void check(const R& result, const char* what) {
  if (!result)
    die(fmt::format("{}: {}", what, result.error()));
}

// Letters and spaces only, so that the planted words occur nowhere else.
kalvo::bench::SyntheticMail make_generator() {
  return kalvo::bench::SyntheticMail("bcdfghjklmnpqrstvwxyz BCDFGHJKLMNPQRSTVWXYZ 0123456789.,",
                                     body_size, [](std::size_t i, std::string& body) {
                                       if (i % 2000 == 1000)
                                         body.replace(body_size / 2, 10, " orçamento");
                                       if (i % 20 == 3)
                                         body.replace(body_size / 3, 8, " reunião");
                                     });
}

// Grows a new cache to `count` messages; the rate of the first and of the last 100,000 stored.
std::pair<double, double> generate(const std::string& path, std::size_t count) {
  check(kalvo::db::open_cache_database(path), "create");
  auto connection = kalvo::db::Connection::open(path);
  check(connection, "open");
  kalvo::bench::SyntheticMail mail = make_generator();
  std::vector<CachedMessageWithAttachments> batch;
  auto block_started = std::chrono::steady_clock::now();
  double first_rate = 0;
  double last_rate = 0;
  for (std::size_t i = 0; i < count; ++i) {
    batch.push_back(mail.next());
    if (batch.size() < batch_size && i + 1 != count)
      continue;
    check(kalvo::db::store_synced_messages(*connection, batch), "store");
    batch.clear();
    if ((i + 1) % small_size == 0) {
      const auto now = std::chrono::steady_clock::now();
      const double rate = static_cast<double>(small_size) /
                          std::chrono::duration<double>(now - block_started).count();
      fmt::print("  {:>8} stored, {:8.0f} messages/s over the last 100,000\n", i + 1, rate);
      std::fflush(stdout);
      if (i + 1 == small_size)
        first_rate = rate;
      last_rate = rate;
      block_started = now;
    }
  }
  return {first_rate, last_rate};
}

struct Caches {
  std::string small;
  std::string large;
  double first_rate = 0; // generation, 0-100k
  double last_rate = 0;  // generation, 900k-1M
};

Caches prepare(const std::filesystem::path& folder) {
  Caches caches{(folder / "cache-100k.sqlite").string(), (folder / "cache-1m.sqlite").string()};
  const std::filesystem::path made = folder / "made.txt";
  if (std::ifstream in(made); in >> caches.first_rate >> caches.last_rate) {
    fmt::print("reusing the caches in {}\n", folder.string());
    return caches;
  }
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  fmt::print("generating {} messages into {} ...\n", small_size, caches.small);
  generate(caches.small, small_size);
  fmt::print("generating {} messages into {} ...\n", large_size, caches.large);
  std::tie(caches.first_rate, caches.last_rate) = generate(caches.large, large_size);
  std::ofstream(made) << caches.first_rate << " " << caches.last_rate << "\n";
  return caches;
}

std::size_t search(const std::string& path, const SearchRequest& request,
                   kalvo::search::PageMemory* pages = nullptr) {
  auto found = pages ? kalvo::search::search_cached_messages(path, request, *pages)
                     : kalvo::search::search_cached_messages(path, request);
  check(found, "search");
  return found->size();
}

SearchRequest list_page(std::uint32_t offset) {
  SearchRequest request;
  request.accountId = "bench-account";
  request.folder = "inbox";
  request.limit = 50;
  request.offset = offset;
  return request;
}

void report(const char* name, const Pairs& pairs, const char* unit = "ms") {
  fmt::print("  {:58} {:>9.2f} {} vs {:>9.2f} {}  ratio {}\n", name,
             spread_of(pairs.subject).median, unit, spread_of(pairs.base).median, unit,
             describe(spread_of(pairs.ratios)));
}

// New messages, after every generated one in time, under ids of their own.
std::vector<CachedMessageWithAttachments> extra_mail() {
  kalvo::bench::SyntheticMail mail = make_generator();
  std::vector<CachedMessageWithAttachments> out;
  for (std::size_t i = 0; i < extra_messages; ++i) {
    CachedMessageWithAttachments item = mail.next();
    item.message.id = fmt::format("bench-account:inbox:extra-{}", i);
    item.message.receivedAt = kalvo::common::format_rfc3339_utc(kalvo::common::SystemTime(
        std::chrono::seconds(1867225600 + 60 * static_cast<long long>(i))));
    for (std::size_t a = 0; a < item.attachments.size(); ++a) {
      item.attachments[a].messageId = item.message.id;
      item.attachments[a].id = fmt::format("{}::imap-part:{}", item.message.id, a + 2);
    }
    out.push_back(std::move(item));
  }
  return out;
}

double store_extra(const std::string& path, const std::vector<CachedMessageWithAttachments>& all) {
  auto connection = kalvo::db::Connection::open(path);
  check(connection, "open");
  const double ms = kalvo::bench::time_ms([&] {
    for (std::size_t i = 0; i < all.size(); i += batch_size) {
      const std::vector<CachedMessageWithAttachments> batch(
          all.begin() + static_cast<std::ptrdiff_t>(i),
          all.begin() + static_cast<std::ptrdiff_t>(std::min(i + batch_size, all.size())));
      check(kalvo::db::store_synced_messages(*connection, batch), "store");
    }
  });
  check(connection->execute_script(
            "DELETE FROM messages WHERE id >= 'bench-account:inbox:extra-' AND "
            "id < 'bench-account:inbox:extra.'"),
        "remove the new messages");
  return ms;
}

std::string memory_line() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string out;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:") || line.starts_with("VmHWM:"))
      out += (out.empty() ? "" : ", ") + line.substr(0, 6) + " " +
             line.substr(line.find_first_not_of(" \t", 6));
  if (std::ifstream rollup("/proc/self/smaps_rollup"); rollup)
    while (std::getline(rollup, line))
      if (line.starts_with("Pss:"))
        out += ", Pss: " + line.substr(line.find_first_not_of(" \t", 4));
  return out;
}

} // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path() / "kalvo-scale-bench";
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 9;
  const Caches caches = prepare(folder);
  fmt::print("memory after preparing: {}\n", memory_line());
  // Warm the file cache of both, as a running program's would be.
  for (const std::string& path : {caches.small, caches.large})
    search(path, list_page(90'000));

  bool within = true;
  fmt::print("list page of the inbox of 1M (50 rows), against page 1; ratio min / median / max\n");
  for (const std::uint32_t offset : {10'000u, 90'000u}) {
    const Pairs cold = kalvo::bench::run_pairs(
        pairs, [&] { search(caches.large, list_page(offset)); },
        [&] { search(caches.large, list_page(0)); });
    report(fmt::format("offset {}, asked cold", offset).c_str(), cold);
    // As the list asks: the page before was the last one served.
    kalvo::search::PageMemory pages;
    search(caches.large, list_page(offset - 50), &pages);
    const Pairs continued = kalvo::bench::run_pairs(
        pairs, [&] { search(caches.large, list_page(offset), &pages); },
        [&] { search(caches.large, list_page(0), &pages); });
    report(fmt::format("offset {}, after the page before", offset).c_str(), continued);
    if (offset == 90'000)
      within = within && spread_of(continued.ratios).median <= 3.0;
  }

  fmt::print("search of one account (50 rows, no bodies), 1M against 100k\n");
  for (const auto& [name, word] :
       {std::pair{"rare word", "orçamento"}, std::pair{"common word", "reunião"}}) {
    SearchRequest request;
    request.accountId = "bench-account";
    request.query = word;
    request.limit = 50;
    const std::size_t rows = search(caches.large, request);
    const Pairs found = kalvo::bench::run_pairs(
        pairs, [&] { search(caches.large, request); }, [&] { search(caches.small, request); });
    report(fmt::format("{} ({} rows)", name, rows).c_str(), found);
    if (std::string_view(name) == "common word")
      within = within && spread_of(found.ratios).median <= 1.2;
  }

  fmt::print("store rate, {} new messages in batches of {}\n", extra_messages, batch_size);
  fmt::print("  generation: {:.0f} messages/s at 0-100k, {:.0f} at 900k-1M (ratio {:.3f})\n",
             caches.first_rate, caches.last_rate, caches.last_rate / caches.first_rate);
  const auto extra = extra_mail();
  Pairs store;
  for (int pair = 0; pair < pairs; ++pair) {
    const bool large_first = pair % 2;
    const double first = store_extra(large_first ? caches.large : caches.small, extra);
    const double second = store_extra(large_first ? caches.small : caches.large, extra);
    const double large_ms = large_first ? first : second;
    const double small_ms = large_first ? second : first;
    const auto rate = [](double ms) { return static_cast<double>(extra_messages) / ms * 1000; };
    store.subject.push_back(rate(large_ms));
    store.base.push_back(rate(small_ms));
    store.ratios.push_back(rate(large_ms) / rate(small_ms));
  }
  report("rate into 1M against into 100k", store, "msg/s");
  within = within && spread_of(store.ratios).median >= 0.8;

  fmt::print("memory at the end: {}\n", memory_line());
  fmt::print("goals {}\n", within ? "met" : "missed");
  return within ? 0 : 2;
}
