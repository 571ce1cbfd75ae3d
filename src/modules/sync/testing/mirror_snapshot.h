#pragma once

// What the tests of interrupted changes compare: every message of an account as the server holds
// it (by a second session) and as the cache holds it, keyed by Message-ID, each place with its
// folder, read and important flags. A mirror that converged shows the same map on both sides,
// every Message-ID with exactly one place.

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "modules/db/connection.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"

namespace kalvo::sync::testing {

struct Place {
  std::string folder;
  bool read = false;
  bool important = false;
  friend bool operator==(const Place&, const Place&) = default;
  friend bool operator<(const Place& a, const Place& b) {
    return std::tie(a.folder, a.read, a.important) < std::tie(b.folder, b.read, b.important);
  }
  friend std::ostream& operator<<(std::ostream& out, const Place& place) {
    return out << place.folder << (place.read ? " lida" : "")
               << (place.important ? " importante" : "");
  }
};

using Mirror = std::map<std::string, std::vector<Place>>;

inline std::string describe(const Mirror& mirror) {
  std::string text;
  for (const auto& [message_id, places] : mirror) {
    text += message_id + ":";
    for (const Place& place : places) {
      std::ostringstream one;
      one << " [" << place << "]";
      text += one.str();
    }
    text += "\n";
  }
  return text;
}

inline bool has_flag(const std::vector<std::string>& flags, std::string_view flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The server's side: the mailboxes of the folder ids, each read whole.
inline Mirror server_mirror(const Context& context, const records::MailAccount& account,
                            const std::vector<std::string>& folders) {
  Mirror mirror;
  auto client = open_imap_session(context, account);
  EXPECT_TRUE(client) << client.error();
  if (!client)
    return mirror;
  auto server = learn_system_mailboxes(*client);
  EXPECT_TRUE(server) << server.error();
  if (!server)
    return mirror;
  for (const std::string& folder : folders) {
    if (!client->select(mailbox_of_folder(account, folder, *server)))
      continue;
    auto uids = client->uid_search_all();
    EXPECT_TRUE(uids) << uids.error();
    if (!uids || uids->empty())
      continue;
    auto fetched = client->uid_fetch(
        *uids, {.uid = true, .flags = true, .body = imap::BodySection::message_id});
    EXPECT_TRUE(fetched) << fetched.error();
    if (!fetched)
      continue;
    for (const auto& message : *fetched) {
      const std::vector<std::string> flags = message.flags.value_or(std::vector<std::string>{});
      if (has_flag(flags, "\\Deleted"))
        continue;
      const std::string header = message.header_fields.value_or("");
      mirror[std::string(bare_message_id(searchable_message_id(header)))].push_back(
          {folder, has_flag(flags, "\\Seen"), has_flag(flags, "\\Flagged")});
    }
  }
  (void)client->logout();
  for (auto& [id, places] : mirror)
    std::sort(places.begin(), places.end());
  return mirror;
}

// The cache's side: every row of the account in those folders.
inline Mirror cache_mirror(const std::string& cache, const std::string& account_id,
                           const std::vector<std::string>& folders) {
  Mirror mirror;
  auto connection = db::Connection::open(cache);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection)
    return mirror;
  auto rows = connection->prepare(
      "SELECT folder, is_read, is_important, raw_headers FROM messages WHERE account_id = ?1",
      account_id);
  EXPECT_TRUE(rows) << rows.error();
  while (rows) {
    auto step = rows->step();
    EXPECT_TRUE(step) << step.error();
    if (!step || !*step)
      break;
    const std::string folder = rows->text(0).value();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      continue;
    const std::string raw = rows->text(3).value();
    mirror[std::string(bare_message_id(searchable_message_id(raw)))].push_back(
        {folder, rows->flag(1).value(), rows->flag(2).value()});
  }
  for (auto& [id, places] : mirror)
    std::sort(places.begin(), places.end());
  return mirror;
}

} // namespace kalvo::sync::testing
