// The mail of the message list benchmark: synthetic inbox messages stored in a data folder's
// cache database, as a synchronisation leaves them.
//
//   bench_mail_list_seed CACHE_SQLITE [messages=10000]
//
// The messages are the database benchmarks' (account "bench-account", folder "inbox", 2 KiB
// bodies, 0 to 2 attachments each), all marked read, stored in batches of 500 on one connection.

#include "modules/db/cache_database.h"
#include "modules/db/message_store.h"
#include "synthetic_mail.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench_mail_list_seed CACHE_SQLITE [messages]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  if (auto opened = kalvo::db::open_cache_database(path); !opened) {
    fmt::print(stderr, "bench_mail_list_seed: {}\n", opened.error());
    return 1;
  }
  auto connection = kalvo::db::Connection::open(path);
  if (!connection) {
    fmt::print(stderr, "bench_mail_list_seed: {}\n", connection.error());
    return 1;
  }
  kalvo::bench::SyntheticMail mail(
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,", 2048);
  std::vector<kalvo::db::CachedMessageWithAttachments> batch;
  for (std::size_t i = 0; i < count; ++i) {
    batch.push_back(mail.next());
    // Read already: the benchmark has no server, and selecting unread mail would ask one.
    batch.back().message.isRead = true;
    if (batch.size() == 500 || i + 1 == count) {
      if (auto stored = kalvo::db::store_synced_messages(*connection, batch); !stored) {
        fmt::print(stderr, "bench_mail_list_seed: {}\n", stored.error());
        return 1;
      }
      batch.clear();
    }
  }
  return 0;
}
