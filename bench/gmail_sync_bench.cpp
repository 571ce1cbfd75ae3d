// The first synchronisation of a Google account against a bare libcurl loop: a fake Gmail on
// loopback answers the profile, the five label lists and 300 metadata requests (100 inbox
// messages, 50 of each other label). Each round runs `sync_gmail_account` into a fresh data folder
// (conversion, store, history ids and all) and, in the same process, the floor of that work:
// libcurl alone sending the same requests (profile, label lists, 300 metadata GETs) on one reused
// handle, then a bare prepared INSERT of the same 300 rows into a fresh cache database, one
// transaction per label as the synchronisation commits them. Pairs alternate which side goes
// first; the verdict is the median of the pairs' time ratios (goal: the synchronisation at most
// 1.25 times the floor's time, that is at least 0.8 of its rate). Also prints how many
// connections the synchronisation opened. Both sides commit to disk alike, so TMPDIR=/dev/shm
// shows the run without the syncs of a slow disk. Run by hand:
//   ./build-bench/bench/bench_gmail_sync [rounds]
//   TMPDIR=/dev/shm ./build-bench/bench/bench_gmail_sync [rounds]

#include "bench/data_folder.h"
#include "bench/paired.h"
#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/gmail_api/gmail_sync.h"
#include "modules/net/curl_transport.h"
#include "records/google_oauth_records.h"
#include "tests/support/clock.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <curl/curl.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;

// The bare loop sends this token in its header, and the synchronisation finds the same one in the
// stored secret.
constexpr const char* kToken = "bench-access-token";
constexpr std::int64_t kNow = 1'700'000'000;

// A metadata answer of the size Gmail gives for an ordinary message.
std::string metadata_json(const std::string& id, const std::string& label) {
  // {0} is the message id and {1} its label; doubled braces are literal ones. The "Received" line
  // uses the raw-string delimiter j because its text contains )" after PST, which would end a
  // plain raw string early.
  return fmt::format(
      R"({{"id":"{0}","threadId":"t{0}","labelIds":["{1}","UNREAD","CATEGORY_UPDATES"],)"
      R"("snippet":"Olá, segue o relatório semanal da equipe com os números de vendas e as )"
      R"(próximas etapas do projeto {0}","historyId":"90210","internalDate":"1700000000000",)"
      R"("sizeEstimate":48211,"payload":{{"partId":"","mimeType":"multipart/alternative",)"
      R"("filename":"","headers":[)"
      R"({{"name":"Delivered-To","value":"conta@gmail.com"}},)"
      R"({{"name":"Received","value":"by 2002:a05:6a10:b8c:b0:4f1:3c2e:1b0 with SMTP id )"
      R"j(x12csp1234567pxb; Mon, 13 Nov 2023 22:13:20 -0800 (PST)"}},)j"
      R"({{"name":"From","value":"Equipe de Vendas <vendas@example.com>"}},)"
      R"({{"name":"To","value":"Conta <conta@gmail.com>, Outra Pessoa <outra@example.com>"}},)"
      R"({{"name":"Cc","value":"gerencia@example.com"}},)"
      R"({{"name":"Subject","value":"Relatório semanal {0}"}},)"
      R"({{"name":"Date","value":"Tue, 14 Nov 2023 06:13:20 +0000"}},)"
      R"({{"name":"Message-ID","value":"<{0}@mail.example.com>"}},)"
      R"({{"name":"MIME-Version","value":"1.0"}},)"
      R"({{"name":"Content-Type","value":"multipart/alternative; boundary=\"000000000000b\""}}]}}}})",
      id, label);
}

struct Label {
  std::string label;
  std::size_t count;
};
// 100 + 4 × 50 makes the 300 messages. This order is also the order of the bare rows, which keeps
// each label's rows together as bare_insert needs for one transaction per label.
const std::vector<Label> kLabels = {
    {"INBOX", 100}, {"SENT", 50}, {"SPAM", 50}, {"TRASH", 50}, {"IMPORTANT", 50}};

// Grows the string by the size received without copying the data. The full count must be returned:
// libcurl takes any smaller number as a write error and fails the transfer.
std::size_t ignore_body(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(size * count, '\0');
  return size * count;
}

// One cached row of the floor: what the synchronisation stores for a metadata answer.
struct BareRow {
  // These four fields differ from row to row; the other columns are constants in the SQL of
  // bare_insert.
  std::string id;
  std::string folder;
  std::string subject;
  std::string preview;
};

// Sends the URLs in order on one handle, so libcurl can keep its connection from one request to
// the next. The handle is made anew for each call, so the cost of connecting falls within every
// timed run. Any failure ends the process, as a shortened loop would make the floor look faster.
void bare_requests(const std::vector<std::string>& urls) {
  CURL* curl = curl_easy_init();
  curl_slist* headers =
      curl_slist_append(nullptr, fmt::format("Authorization: Bearer {}", kToken).c_str());
  std::string body;
  // curl_easy_setopt is variadic and reads this option as a long, so the enum value needs the
  // cast.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ignore_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (const std::string& url : urls) {
    // Without this the buffer would keep growing over all the answers of the run.
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // CURLE_OK only says that the transfer went through; a 400 or 404 comes back with it too, so
    // the status is checked separately.
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
      std::fprintf(stderr, "bare request failed: %s %ld\n", curl_easy_strerror(code), status);
      std::exit(1);
    }
  }
  // libcurl does not copy the header list, so it is freed only after the last request.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// Needs a database that already has the schema, and rows grouped by folder: a folder that came
// back later would open one more transaction. With no rows the final COMMIT would find no
// transaction and throw.
void bare_insert(const std::string& path, const std::vector<BareRow>& rows) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("bare open failed");
  // Foreign key enforcement is a setting of the connection, not of the file, so it has to be set
  // again on this one.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  // What the store's connections set on a WAL file, so that both sides flush alike.
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ?1 to ?4 are the id, folder, subject and preview, in the order of BareRow; the literals repeat
  // the sender, recipients and category of metadata_json.
  sqlite3_prepare_v2(db,
                     "INSERT INTO messages (id, account_id, folder, from_addr, to_addr, cc_addr, "
                     "subject, body_preview, body, raw_headers, received_at, is_read, "
                     "is_important, category, has_attachments) VALUES (?1, 'acc', ?2, "
                     "'Equipe de Vendas <vendas@example.com>', "
                     "'Conta <conta@gmail.com>, Outra Pessoa <outra@example.com>', "
                     "'gerencia@example.com', ?3, ?4, '', '', '2023-11-14T06:13:20+00:00', 0, "
                     "0, 'CATEGORY_UPDATES', 0)",
                     -1, &insert, nullptr);
  if (!insert)
    throw std::runtime_error(std::string("bare prepare: ") + sqlite3_errmsg(db));
  const auto text = [&](int i, const std::string& v) {
    // SQLITE_STATIC makes SQLite read the string in place, so it must stay unchanged until the
    // step is done; `rows` outlives the loop. The length is in bytes, where "á" counts two.
    sqlite3_bind_text(insert, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  };
  // Empty means that no transaction is open yet, so the first row begins one without a COMMIT
  // before it.
  std::string open_folder;
  for (const BareRow& row : rows) {
    // After the 100th INBOX row comes the first SENT row: the INBOX transaction is committed and a
    // new one begins. The five labels make five transactions.
    if (row.folder != open_folder) {
      if (!open_folder.empty())
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
      open_folder = row.folder;
    }
    text(1, row.id);
    text(2, row.folder);
    text(3, row.subject);
    text(4, row.preview);
    if (sqlite3_step(insert) != SQLITE_DONE)
      throw std::runtime_error(std::string("bare insert: ") + sqlite3_errmsg(db));
    // A statement that has been stepped refuses new bindings until it is reset.
    sqlite3_reset(insert);
  }
  // Commits the last folder, which has no following row to trigger it in the loop.
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("bare commit: ") + sqlite3_errmsg(db));
  // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

} // namespace

// The try covers the whole body, so an exception from the setup or from a round is printed and
// exits with 1. That keeps a broken run apart from a missed goal, which exits with 2.
int main(int argc, char** argv) try {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  test_support::FakeHttpServer server;
  server.on(
      "GET", "/gmail/v1/users/me/profile",
      test_support::json_answer(200, R"({"emailAddress":"conta@gmail.com","historyId":"90210"})"));
  std::vector<std::string> metadata_urls;
  // The floor's requests: the profile first, then a list for each label, and the metadata URLs
  // appended after the loop.
  std::vector<std::string> bare_urls = {server.url("/gmail/v1/users/me/profile")};
  std::vector<BareRow> bare_rows;
  // The list handler below holds a reference to this map, so it must live as long as requests are
  // answered.
  std::map<std::string, std::string> lists;
  std::size_t next_id = 0;
  for (const Label& label : kLabels) {
    std::string list;
    for (std::size_t i = 0; i < label.count; ++i) {
      // The counter runs on across the labels, so no two messages share an id. INBOX ends at
      // 18b0000000000064 (100 in hexadecimal) and SENT starts at 18b0000000000065.
      const std::string id = fmt::format("18b{:013x}", ++next_id);
      list +=
          fmt::format("{}{{\"id\":\"{}\",\"threadId\":\"t{}\"}}", list.empty() ? "" : ",", id, id);
      server.on("GET", "/gmail/v1/users/me/messages/" + id,
                test_support::json_answer(200, metadata_json(id, label.label)));
      metadata_urls.push_back(server.url("/gmail/v1/users/me/messages/" + id + "?format=metadata"));
      // Subject and preview repeat the texts of metadata_json for this id, so the floor writes
      // strings of the same length. A change to the texts there belongs here too.
      bare_rows.push_back({fmt::format("acc:{}:gmail:{}", label.label, id), label.label,
                           fmt::format("Relatório semanal {}", id),
                           fmt::format("Olá, segue o relatório semanal da equipe com os números de "
                                       "vendas e as próximas etapas do projeto {}",
                                       id)});
    }
    bare_urls.push_back(server.url("/gmail/v1/users/me/messages?labelIds=" + label.label));
    // The answer has no nextPageToken, which in the Gmail API marks the last page, so one list
    // request covers a label.
    lists[label.label] =
        fmt::format(R"({{"messages":[{}],"resultSizeEstimate":{}}})", list, label.count);
  }
  // One route serves all five labels and picks the list by the labelIds parameter. A request
  // without it gets a 400, and a label outside kLabels makes at() throw.
  server.on("GET", "/gmail/v1/users/me/messages", [&lists](const test_support::FakeHttpRequest& r) {
    for (const auto& [key, value] : r.query)
      if (key == "labelIds")
        return test_support::json_answer(200, lists.at(value));
    return test_support::json_answer(400, "");
  });
  // The bare loop now has 1 + 5 + 300 = 306 requests.
  bare_urls.insert(bare_urls.end(), metadata_urls.begin(), metadata_urls.end());
  // Counts two requests per label besides the metadata, 300 + 10 = 310. It is computed here, not
  // measured at the server, and feeds only the printed figures.
  const std::size_t sync_requests = metadata_urls.size() + 2 * kLabels.size();

  // The clock stands still at kNow and the stored token expires at kNow + 3600, so it has an hour
  // left however long the rounds take.
  test_support::FixedClock clock{common::SystemTime{std::chrono::seconds(kNow)}};
  net::CurlHttpTransport transport(
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string()));
  const google::GoogleEndpoints endpoints{.authorization = server.url("/auth"),
                                          .token = server.url("/token"),
                                          .gmail_api_base = server.url("/gmail/v1")};
  // An attempt to authorise through the browser gets an error and no window opens.
  const google::BrowserOpener no_browser = [](std::string_view) -> Result<void> {
    return fail("no browser");
  };
  rules::NoSyncRulesHook hook;
  records::MailAccount account;
  account.id = "acc";
  account.email = "conta@gmail.com";
  account.provider = "google";
  account.auth.method = "oauth";
  // new_folder stores the token under this reference in each fresh credential store.
  account.auth.secretRef = "account:acc:google-oauth";
  const records::GoogleOAuthSecret secret{.clientId = "cid",
                                          .clientSecret = "secret",
                                          .refreshToken = "refresh",
                                          .accessToken = kToken,
                                          .expiresAt = kNow + 3600,
                                          .scope = "https://mail.google.com/",
                                          .tokenType = "Bearer"};

  // A fresh data folder for each pair: every synchronisation is a first one; and a fresh cache
  // database for the floor, made outside its timing as the data folder is.
  std::optional<bench::DataFolder> folder;
  // Both folders are optionals so that a round can destroy the old one and build another in its
  // place; first_sync and `floor` dereference or read what new_folder last set.
  std::optional<test_support::TempDir> bare_folder;
  std::string bare_database;
  // Must run before either side of a pair. Reusing a folder would turn the next synchronisation
  // into a repeated one, and the bare INSERT would meet its own ids again.
  const auto new_folder = [&] {
    bare_folder.reset();
    bare_folder.emplace();
    bare_database = bare_folder->file("cache.sqlite");
    // This creates the tables that bare_insert expects to find.
    if (!db::open_cache_database(bare_database))
      throw std::runtime_error("no bare cache database");
    folder.reset();
    folder.emplace(common::BuiltinOAuthClient{"id", "secret"});
    // The secret goes into the new folder's credential store, so it has to be written again for
    // each pair, after the folder exists.
    if (!auth::write_vault_secret(folder->credentials, *account.auth.secretRef,
                                  records::write_google_oauth_secret(secret)))
      throw std::runtime_error("no token stored");
  };
  std::size_t connections = 0;
  const auto first_sync = [&] {
    // Built for each run because it takes its settings from the current data folder; the clock,
    // transport and endpoints stay the same through all rounds.
    const gmail_api::SyncContext context{
        .google = {.settings = folder->settings,
                   .clock = clock,
                   .http = transport,
                   .endpoints = endpoints,
                   .open_browser = no_browser},
        .rules_hook = hook,
    };
    // The server's count also includes the bare loop's connections, so the difference around the
    // synchronisation alone is taken.
    const std::size_t connections_before = server.connection_count();
    Result<gmail_api::SyncOutcome> outcome = fail("not run");
    const double seconds = bench::time_s(
        [&] { outcome = gmail_api::sync_gmail_account(context, account, {}, nullptr); });
    // Keeps the highest count of any round, printed as "at most".
    connections = std::max(connections, server.connection_count() - connections_before);
    // Anything but 300 fetched messages ends the benchmark, as a partial synchronisation would
    // pass for a fast one.
    if (!outcome || outcome->fetchedCount != metadata_urls.size())
      throw std::runtime_error(
          fmt::format("sync failed: {}", outcome ? "wrong count" : outcome.error()));
    return seconds;
  };
  // Runs all the requests and then all the inserts, with the handle's setup and the opening and
  // closing of the database inside the timing.
  const auto floor = [&] {
    return bench::time_s([&] {
      bare_requests(bare_urls);
      bare_insert(bare_database, bare_rows);
    });
  };
  std::vector<double> ours, bare, ratios;
  for (const auto& [sync_seconds, bare_seconds] :
       bench::alternate_pairs<double>(rounds, first_sync, floor, new_folder)) {
    ours.push_back(sync_seconds);
    bare.push_back(bare_seconds);
    // The bare time is on top because a rate is the inverse of a time: 1.25 s against a floor of 1
    // s gives 0.8, just the goal.
    ratios.push_back(bare_seconds / sync_seconds);
  }
  // These medians are for the printed lines. The verdict takes the ratios pair by pair, so it can
  // differ slightly from the quotient of the two.
  const double ours_median = bench::median_of(ours);
  const double bare_median = bench::median_of(bare);
  std::printf("first synchronisation: %zu metadata requests, %zu in all, %d pairs (medians)\n",
              metadata_urls.size(), sync_requests, rounds);
  std::printf("  sync_gmail_account:          %.3f s  (%.0f requests/s, %zu new connection(s) at "
              "most)\n",
              ours_median, static_cast<double>(sync_requests) / ours_median, connections);
  std::printf("  bare requests and inserts:   %.3f s  (%.0f requests/s)\n", bare_median,
              static_cast<double>(bare_urls.size()) / bare_median);
  return bench::report_goal("synchronisation rate / the floor's", ratios,
                            bench::Goal::at_least(0.8))
             ? 0
             : 2;
} catch (const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  return 1;
}
