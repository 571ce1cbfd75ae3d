// The IMAP client's reading speed over loopback TLS: 1,000 FETCH responses with 10 KiB literals
// and one SEARCH of 1,000,000 UIDs, read through the client's reader and parsers, next to the
// same bytes read raw through the TLS stream. Run by hand:
//   ./build/bench/bench_imap [rounds]

#include "modules/imap/client.h"
#include "modules/net/tls_stream.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using Clock = std::chrono::steady_clock;
using test_support::script;
using test_support::ScriptedServer;
using test_support::send_raw;
using test_support::test_ca;

constexpr int kMessages = 1000;
constexpr std::size_t kLiteral = 10 * 1024;
constexpr std::uint32_t kSearchUids = 1'000'000;

struct Workload {
  std::vector<std::uint32_t> uids;
  std::string fetch_command;
  std::string fetch_answer;
  std::string search_answer;
};

Workload make_workload() {
  Workload work;
  std::string body(kLiteral, 'm');
  for (std::size_t i = 0; i < body.size(); i += 78)
    body.replace(i, 2, "\r\n");
  work.fetch_command = "C: A1 UID FETCH ";
  for (int i = 1; i <= kMessages; ++i) {
    work.uids.push_back(static_cast<std::uint32_t>(i));
    work.fetch_command += (i > 1 ? "," : "") + std::to_string(i);
    work.fetch_answer +=
        fmt::format("* {} FETCH (UID {} FLAGS (\\Seen) BODY[] {{{}}}\r\n", i, i, body.size());
    work.fetch_answer += body;
    work.fetch_answer += ")\r\n";
  }
  work.fetch_command += " (UID FLAGS BODY.PEEK[])";
  work.fetch_answer += "A1 OK Fetch completed.\r\n";
  work.search_answer = "* SEARCH";
  for (std::uint32_t uid = 1; uid <= kSearchUids; ++uid)
    work.search_answer += " " + std::to_string(uid);
  work.search_answer += "\r\nA2 OK Search completed.\r\n";
  return work;
}

const net::TlsClient& tls() {
  static const net::TlsClient client =
      net::TlsClient::create(net::TlsTrust::from_ca_file(test_ca().ca_certificate.string()))
          .value();
  return client;
}

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench_imap: %s\n", text.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to fetch and to search through the client.
std::pair<double, double> through_client(const Workload& work) {
  ScriptedServer server(
      test_ca().localhost,
      script({"S: * OK [CAPABILITY IMAP4rev1 LITERAL+] ready", work.fetch_command}) +
          std::vector{send_raw(work.fetch_answer)} + script({"C: A2 UID SEARCH ALL"}) +
          std::vector{send_raw(work.search_answer)});
  auto client =
      imap::Client::connect("localhost", static_cast<std::uint16_t>(server.port()), tls());
  if (!client)
    die(client.error());
  auto start = Clock::now();
  auto fetched =
      client->uid_fetch(work.uids, {.uid = true, .flags = true, .body = imap::BodySection::whole});
  const double fetch_seconds = seconds_since(start);
  if (!fetched || fetched->size() != kMessages)
    die(fetched ? "short fetch" : fetched.error());
  start = Clock::now();
  auto found = client->uid_search_all();
  const double search_seconds = seconds_since(start);
  if (!found || found->size() != kSearchUids)
    die(found ? "short search" : found.error());
  client->close();
  return {fetch_seconds, search_seconds};
}

// Seconds to read `answer` raw after asking for it with one line.
double raw_read(const std::string& answer) {
  ScriptedServer server(test_ca().localhost, script({"C: go"}) + std::vector{send_raw(answer)});
  auto stream = tls().connect("localhost", static_cast<std::uint16_t>(server.port()), {});
  if (!stream)
    die(stream.error());
  std::vector<char> buffer(64 * 1024);
  const auto start = Clock::now();
  if (!stream->write_all("go\r\n"))
    die("write failed");
  std::size_t total = 0;
  while (total < answer.size()) {
    auto got = stream->read_some(buffer.data(), buffer.size());
    if (!got || *got == 0)
      die(got ? "cut short" : got.error());
    total += *got;
  }
  const double seconds = seconds_since(start);
  stream->close();
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const Workload work = make_workload();
  double client_fetch = 1e9, client_search = 1e9, raw_fetch = 1e9, raw_search = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto [fetch, search] = through_client(work);
    client_fetch = std::min(client_fetch, fetch);
    client_search = std::min(client_search, search);
    raw_fetch = std::min(raw_fetch, raw_read(work.fetch_answer));
    raw_search = std::min(raw_search, raw_read(work.search_answer));
  }
  const auto rate = [](std::size_t bytes, double seconds) { return bytes / seconds / 1e6; };
  const auto report = [&](const char* name, std::size_t bytes, double client, double raw) {
    std::printf("%-34s %8.2f MB  client %8.1f MB/s  raw TLS %8.1f MB/s  ratio %.2f\n", name,
                bytes / 1e6, rate(bytes, client), rate(bytes, raw), raw / client);
  };
  std::printf("best of %d rounds\n", rounds);
  report("1,000 FETCH with 10 KiB literals", work.fetch_answer.size(), client_fetch, raw_fetch);
  report("SEARCH of 1,000,000 UIDs", work.search_answer.size(), client_search, raw_search);
  const std::size_t all = work.fetch_answer.size() + work.search_answer.size();
  report("both", all, client_fetch + client_search, raw_fetch + raw_search);
  return 0;
}
