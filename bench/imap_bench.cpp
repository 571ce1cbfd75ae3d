// The IMAP client's reading speed over loopback TLS, each next to a raw TLS read of the same
// answer:
// - 1,000 messages of about 10 KiB from a real Dovecot, fetched as the synchronisation fetches
//   them (UID FLAGS BODYSTRUCTURE BODY.PEEK[] in pipelined batches of 20, every response parsed),
//   against one UID FETCH of all of them whose bytes are only counted;
// - one SEARCH answer of 1,000,000 UIDs from the scripted server, parsed into numbers, against
//   the same bytes counted.
// Pairs alternate which side runs first; the verdict is the median of the pairs' rate ratios
// (client / raw), and the exit status says whether both reach 0.8. Run by hand:
//   ./build-bench/bench/bench_imap [pairs]

#include "modules/imap/client.h"
#include "modules/net/tls_stream.h"
#include "modules/sync/sync_worker.h"
#include "paired.h"
#include "tests/support/dovecot.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using test_support::script;
using test_support::ScriptedServer;
using test_support::send_raw;
using test_support::test_ca;

constexpr int kMessages = 1000;
constexpr std::uint32_t kSearchUids = 1'000'000;
constexpr double kGoal = 0.8;
const imap::FetchItems kSyncItems{
    .uid = true, .flags = true, .body_structure = true, .body = imap::BodySection::whole};
constexpr std::string_view kSyncItemsText = "(UID FLAGS BODYSTRUCTURE BODY.PEEK[])";

const net::TlsClient& tls() {
  static const net::TlsClient client =
      net::TlsClient::create(net::TlsTrust::from_ca_file(test_ca().ca_certificate.string()))
          .value();
  return client;
}

template <class R> void check(const R& result) {
  if (!result)
    throw std::runtime_error(result.error());
}

// A text message of about 10 KiB.
std::string message(int n) {
  std::string text = fmt::format("From: Remetente <r{0}@example.com>\r\nTo: ana@example.com\r\n"
                                 "Subject: Mensagem {0}\r\nMessage-ID: <imap{0}@example.com>\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n\r\n",
                                 n);
  while (text.size() < 10 * 1024)
    text += "Segue o relatório da semana com os prazos e as entregas do projeto.\r\n";
  return text;
}

// Reads until `total` bytes have come.
void count_bytes(net::TlsStream& stream, std::size_t total) {
  std::vector<char> buffer(64 * 1024);
  std::size_t got_total = 0;
  while (got_total < total) {
    auto got = stream.read_some(buffer.data(), buffer.size());
    check(got);
    if (*got == 0)
      throw std::runtime_error("cut short");
    got_total += *got;
  }
}

// Reads until a line that begins with `tag` and a space has come, keeping only the last bytes to
// find it: the least a reader must do to know where an answer ends. Answers the bytes read.
std::size_t read_through_tag(net::TlsStream& stream, std::string_view tag) {
  const std::string marker = "\r\n" + std::string(tag) + " ";
  std::vector<char> buffer(64 * 1024);
  std::string window; // the end of what came before, then the new bytes
  std::size_t total = 0;
  bool tagged = false;
  for (;;) {
    auto got = stream.read_some(buffer.data(), buffer.size());
    check(got);
    if (*got == 0)
      throw std::runtime_error("cut short");
    total += *got;
    window.append(buffer.data(), *got);
    if (!tagged)
      tagged = window.find(marker) != std::string::npos;
    if (tagged && window.ends_with("\r\n"))
      return total;
    const std::size_t keep = tagged ? 2 : marker.size();
    if (window.size() > keep)
      window.erase(0, window.size() - keep);
  }
}

// --- batches from Dovecot -------------------------------------------------------------------

struct DovecotFetch {
  test_support::Dovecot dovecot;
  test_support::DovecotUser user = dovecot.add_user("segredo");
  std::vector<std::uint32_t> uids;
  std::size_t answer_bytes = 0;

  DovecotFetch() {
    for (int n = 1; n <= kMessages; ++n)
      dovecot.deliver(user, message(n));
    uids.resize(kMessages);
    std::iota(uids.begin(), uids.end(), 1u);
    // Untimed: the server indexes the mail and keeps the structures the first time it is asked,
    // and the size of the whole answer is learnt.
    std::optional<imap::Client> client = logged_in();
    batches(*client);
    net::TlsStream stream = raw_selected();
    check(stream.write_all(fmt::format("A3 UID FETCH 1:* {}\r\n", kSyncItemsText)));
    answer_bytes = read_through_tag(stream, "A3");
  }

  imap::Client logged_in() const {
    auto client =
        imap::Client::connect("localhost", static_cast<std::uint16_t>(dovecot.port()), tls());
    check(client);
    check(client->login(user.name, user.password));
    check(client->select("INBOX"));
    return std::move(*client);
  }

  net::TlsStream raw_selected() const {
    auto stream = tls().connect("localhost", static_cast<std::uint16_t>(dovecot.port()), {});
    check(stream);
    check(stream->write_all(
        fmt::format("A1 LOGIN {} {}\r\nA2 SELECT INBOX\r\n", user.name, user.password)));
    read_through_tag(*stream, "A2");
    return std::move(*stream);
  }

  // The synchronisation's way: batches of 20, the next ones asked for before the last is parsed.
  void batches(imap::Client& client) const {
    std::deque<imap::PendingFetch> flights;
    std::size_t sent = 0;
    std::size_t messages = 0;
    while (sent < uids.size() || !flights.empty()) {
      while (flights.size() < sync::kFetchesInFlight && sent < uids.size()) {
        const std::size_t size = std::min(sync::kSyncBatchSize, uids.size() - sent);
        auto pending = client.send_uid_fetch(std::span(uids).subspan(sent, size), kSyncItems);
        check(pending);
        flights.push_back(std::move(*pending));
        sent += size;
      }
      auto fetched = client.receive_fetch(std::move(flights.front()));
      flights.pop_front();
      check(fetched);
      for (const imap::FetchedMessage& m : *fetched) {
        if (!m.body || !m.body_structure)
          throw std::runtime_error("a message came without its body or structure");
        ++messages;
      }
    }
    if (messages != uids.size())
      throw std::runtime_error(fmt::format("the client fetched {} messages", messages));
  }
};

// --- the SEARCH from the scripted server -----------------------------------------------------

std::string search_answer() {
  std::string answer = "* SEARCH";
  for (std::uint32_t uid = 1; uid <= kSearchUids; ++uid)
    answer += " " + std::to_string(uid);
  return answer + "\r\nA1 OK Search completed.\r\n";
}

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench_imap: %s\n", text.c_str());
  std::exit(2);
}

bool report(const char* name, std::size_t bytes, const bench::Pairs& pairs) {
  // Rates: the raw side's time over the client's is the client's rate over the raw rate.
  std::vector<double> rate_ratios;
  for (double r : pairs.ratios)
    rate_ratios.push_back(1.0 / r);
  const bench::Spread ratio = bench::spread_of(rate_ratios);
  const double client_ms = bench::median_of(pairs.subject);
  const double raw_ms = bench::median_of(pairs.base);
  std::printf("%s: %.2f MB; client %.1f ms (%.0f MB/s), raw TLS %.1f ms (%.0f MB/s)\n", name,
              bytes / 1e6, client_ms, bytes / client_ms / 1e3, raw_ms, bytes / raw_ms / 1e3);
  std::printf("  client rate / raw rate (min / median / max): %s; goal >= %.1f: %s\n",
              bench::describe(ratio).c_str(), kGoal, ratio.median >= kGoal ? "met" : "NOT met");
  return ratio.median >= kGoal;
}

} // namespace

int main(int argc, char** argv) try {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::printf("%d pairs\n", pairs);

  DovecotFetch fetch;
  std::optional<imap::Client> client;
  std::optional<net::TlsStream> raw;
  const bench::Pairs fetched = bench::run_pairs(
      pairs, [&] { fetch.batches(*client); },
      [&] {
        check(raw->write_all(fmt::format("A3 UID FETCH 1:* {}\r\n", kSyncItemsText)));
        fetch.answer_bytes = read_through_tag(*raw, "A3");
      },
      [&] {
        client.emplace(fetch.logged_in());
        raw.emplace(fetch.raw_selected());
      },
      [&] {
        client->close();
        raw->close();
      });
  const bool fetch_met = report("1,000 messages from Dovecot, batches of 20 against one FETCH",
                                fetch.answer_bytes, fetched);

  const std::string answer = search_answer();
  std::optional<ScriptedServer> search_server;
  std::optional<ScriptedServer> raw_server;
  std::size_t found = 0;
  const bench::Pairs searched = bench::run_pairs(
      pairs,
      [&] {
        auto uids = client->uid_search_all();
        check(uids);
        found = uids->size();
      },
      [&] {
        check(raw->write_all("A1 UID SEARCH ALL\r\n"));
        count_bytes(*raw, answer.size());
      },
      [&] {
        search_server.emplace(test_ca().localhost, script({"S: * OK [CAPABILITY IMAP4rev1] ready",
                                                           "C: A1 UID SEARCH ALL"}) +
                                                       std::vector{send_raw(answer)});
        raw_server.emplace(test_ca().localhost,
                           script({"C: A1 UID SEARCH ALL"}) + std::vector{send_raw(answer)});
        auto connected = imap::Client::connect(
            "localhost", static_cast<std::uint16_t>(search_server->port()), tls());
        check(connected);
        client.emplace(std::move(*connected));
        auto stream =
            tls().connect("localhost", static_cast<std::uint16_t>(raw_server->port()), {});
        check(stream);
        raw.emplace(std::move(*stream));
      },
      [&] {
        if (found != kSearchUids)
          die(fmt::format("the search found {} UIDs", found));
        client->close();
        raw->close();
      });
  const bool search_met = report("SEARCH of 1,000,000 UIDs", answer.size(), searched);
  return fetch_met && search_met ? 0 : 1;
} catch (const std::exception& error) {
  die(error.what());
}
