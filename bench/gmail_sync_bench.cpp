// The first synchronisation of a Google account against a bare libcurl loop: a fake Gmail on
// loopback answers the profile, the five label lists and 300 metadata requests (100 inbox
// messages, 50 of each other label). Each round runs `sync_gmail_account` into a fresh data folder
// (conversion, store, history ids and all) and then, in the same process, libcurl alone sends the
// same 300 metadata GETs on one reused handle. Prints the median requests per second of both and
// their ratio, and how many connections the synchronisation opened. Each label's batch and each
// history id is one SQLite commit, synced to disk: on a slow disk those ten syncs weigh more than
// the requests, so TMPDIR=/dev/shm shows the run without them. Run by hand:
//   ./build-bench/bench/bench_gmail_sync [rounds]
//   TMPDIR=/dev/shm ./build-bench/bench/bench_gmail_sync [rounds]

#include "bench/data_folder.h"
#include "bench/paired.h"
#include "modules/auth/vault.h"
#include "modules/gmail_api/gmail_sync.h"
#include "modules/net/curl_transport.h"
#include "records/google_oauth_records.h"
#include "tests/support/clock.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_ca.h"

#include <curl/curl.h>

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
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "bench-access-token";
constexpr std::int64_t kNow = 1'700'000'000;

// A metadata answer of the size Gmail gives for an ordinary message.
std::string metadata_json(const std::string& id, const std::string& label) {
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
const std::vector<Label> kLabels = {
    {"INBOX", 100}, {"SENT", 50}, {"SPAM", 50}, {"TRASH", 50}, {"IMPORTANT", 50}};

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(size * count, '\0');
  return size * count;
}

double bare_loop(const std::vector<std::string>& urls) {
  const auto started = Clock::now();
  CURL* curl = curl_easy_init();
  curl_slist* headers =
      curl_slist_append(nullptr, fmt::format("Authorization: Bearer {}", kToken).c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ignore_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (const std::string& url : urls) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
      std::fprintf(stderr, "bare request failed: %s %ld\n", curl_easy_strerror(code), status);
      std::exit(1);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace

int main(int argc, char** argv) try {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  test_support::FakeHttpServer server;
  server.on(
      "GET", "/gmail/v1/users/me/profile",
      test_support::json_answer(200, R"({"emailAddress":"conta@gmail.com","historyId":"90210"})"));
  std::vector<std::string> metadata_urls;
  std::map<std::string, std::string> lists;
  std::size_t next_id = 0;
  for (const Label& label : kLabels) {
    std::string list;
    for (std::size_t i = 0; i < label.count; ++i) {
      const std::string id = fmt::format("18b{:013x}", ++next_id);
      list +=
          fmt::format("{}{{\"id\":\"{}\",\"threadId\":\"t{}\"}}", list.empty() ? "" : ",", id, id);
      server.on("GET", "/gmail/v1/users/me/messages/" + id,
                test_support::json_answer(200, metadata_json(id, label.label)));
      metadata_urls.push_back(server.url("/gmail/v1/users/me/messages/" + id + "?format=metadata"));
    }
    lists[label.label] =
        fmt::format(R"({{"messages":[{}],"resultSizeEstimate":{}}})", list, label.count);
  }
  server.on("GET", "/gmail/v1/users/me/messages", [&lists](const test_support::FakeHttpRequest& r) {
    for (const auto& [key, value] : r.query)
      if (key == "labelIds")
        return test_support::json_answer(200, lists.at(value));
    return test_support::json_answer(400, "");
  });
  const std::size_t sync_requests = metadata_urls.size() + 2 * kLabels.size();

  test_support::FixedClock clock{common::SystemTime{std::chrono::seconds(kNow)}};
  net::CurlHttpTransport transport(
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string()));
  const google::GoogleEndpoints endpoints{.authorization = server.url("/auth"),
                                          .token = server.url("/token"),
                                          .gmail_api_base = server.url("/gmail/v1")};
  const google::BrowserOpener no_browser = [](std::string_view) -> Result<void> {
    return fail("no browser");
  };
  rules::NoSyncRulesHook hook;
  records::MailAccount account;
  account.id = "acc";
  account.email = "conta@gmail.com";
  account.provider = "google";
  account.auth.method = "oauth";
  account.auth.secretRef = "account:acc:google-oauth";
  const records::GoogleOAuthSecret secret{.clientId = "cid",
                                          .clientSecret = "secret",
                                          .refreshToken = "refresh",
                                          .accessToken = kToken,
                                          .expiresAt = kNow + 3600,
                                          .scope = "https://mail.google.com/",
                                          .tokenType = "Bearer"};

  // A fresh data folder for each pair: every synchronisation is a first one.
  std::optional<bench::DataFolder> folder;
  const auto new_folder = [&] {
    folder.reset();
    folder.emplace(common::BuiltinOAuthClient{"id", "secret"});
    if (!auth::write_vault_secret(folder->credentials, *account.auth.secretRef,
                                  records::write_google_oauth_secret(secret)))
      throw std::runtime_error("no token stored");
  };
  std::size_t connections = 0;
  const auto first_sync = [&] {
    const gmail_api::SyncContext context{
        .google = {.settings = folder->settings,
                   .clock = clock,
                   .http = transport,
                   .endpoints = endpoints,
                   .open_browser = no_browser},
        .rules_hook = hook,
    };
    const std::size_t connections_before = server.connection_count();
    Result<gmail_api::SyncOutcome> outcome = fail("not run");
    const double seconds = bench::time_s(
        [&] { outcome = gmail_api::sync_gmail_account(context, account, {}, nullptr); });
    connections = std::max(connections, server.connection_count() - connections_before);
    if (!outcome || outcome->fetchedCount != metadata_urls.size())
      throw std::runtime_error(
          fmt::format("sync failed: {}", outcome ? "wrong count" : outcome.error()));
    return seconds;
  };
  std::vector<double> ours, bare;
  for (const auto& [sync_seconds, bare_seconds] : bench::alternate_pairs<double>(
           rounds, first_sync, [&] { return bare_loop(metadata_urls); }, new_folder)) {
    ours.push_back(sync_seconds);
    bare.push_back(bare_seconds);
  }
  const double ours_median = bench::median_of(ours);
  const double bare_median = bench::median_of(bare);
  const double ours_rate = static_cast<double>(sync_requests) / ours_median;
  const double bare_rate = static_cast<double>(metadata_urls.size()) / bare_median;
  std::printf("first synchronisation: %zu metadata requests, %zu in all, %d rounds (median)\n",
              metadata_urls.size(), sync_requests, rounds);
  std::printf("  sync_gmail_account: %.3f s  (%.0f requests/s, %zu new connection(s) at most)\n",
              ours_median, ours_rate, connections);
  std::printf("  bare libcurl loop:  %.3f s  (%.0f requests/s)\n", bare_median, bare_rate);
  std::printf("  rate ratio:         %.3f\n", ours_rate / bare_rate);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  return 1;
}
