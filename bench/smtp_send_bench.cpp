// send_smtp_message with one 10 MiB attachment to aiosmtpd over implicit TLS (build, TLS, AUTH,
// DATA, sent copy), next to libcurl alone in this process sending the same built bytes to the
// same listener with the same login, a new connection per message as the send makes; then 100
// small messages each way. Pairs alternate which side goes first; the goal is on the median of
// the pairs' time ratios. Run by hand:
//   ./build-bench/bench/bench_smtp_send [pairs=7]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_side.h"
#include "modules/net/base64.h"
#include "modules/smtp/sending.h"
#include "modules/sync/send_command.h"
#include "paired.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/test_ca.h"

namespace {

using namespace kalvo;
using bench::check;

struct KalvoSide : bench::BenchSide {
  records::MailAccount account;

  KalvoSide(int port, const std::string& password) {
    account.id = "bench";
    account.email = test_support::Aiosmtpd::kUser;
    account.enabled = true;
    account.smtp = {"localhost", static_cast<std::uint16_t>(port), "sslTls", ""};
    account.auth.method = "password";
    account.auth.secretRef = "account:bench:password";
    save_account(account, password);
  }
};

records::SendEmailRequest request(std::size_t attachment_bytes) {
  records::SendEmailRequest r;
  r.accountId = "bench";
  r.to = "bruno@example.org";
  r.subject = "Medição";
  r.body = "<p>Segue o arquivo.</p>";
  if (attachment_bytes > 0) {
    std::mt19937 random(7);
    std::string bytes(attachment_bytes, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    r.attachments = {
        {"dados.bin", "application/octet-stream", bytes.size(), net::base64_encode(bytes)}};
  }
  return r;
}

struct Upload {
  const std::string* data;
  std::size_t sent = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload.data->size() - upload.sent);
  std::memcpy(buffer, upload.data->data() + upload.sent, n);
  upload.sent += n;
  return n;
}

// One message sent by libcurl alone: a connection of its own, AUTH, the envelope and DATA.
void curl_send(const std::string& data, int port, const std::string& password) {
  CURL* curl = curl_easy_init();
  const std::string url = fmt::format("smtps://localhost:{}", port);
  const std::string from = fmt::format("<{}>", test_support::Aiosmtpd::kUser);
  curl_slist* recipients = curl_slist_append(nullptr, "<bruno@example.org>");
  Upload upload{&data};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, test_support::test_ca().ca_certificate.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, test_support::Aiosmtpd::kUser);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK)
    throw std::runtime_error(fmt::format("libcurl failed: {}", curl_easy_strerror(code)));
}

} // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string password = "benchpass";
  test_support::Aiosmtpd server(password);
  KalvoSide kalvo(server.implicit_port(), password);
  const auto context = kalvo.session();

  bool met = true;
  for (const std::size_t size : {std::size_t{10} * 1024 * 1024, std::size_t{0}}) {
    const records::SendEmailRequest r = request(size);
    auto prepared = smtp::prepare_outgoing_message(kalvo.account, r, kalvo.clock.now());
    check(prepared);
    const std::string& data = prepared->message.smtp_data;
    // A pair of the large message is one send each way; of the small ones, 100 each way.
    const int runs = size > 0 ? 1 : 100;
    const bench::Pairs timed = bench::run_pairs(
        pairs,
        [&] {
          for (int i = 0; i < runs; ++i)
            check(sync::send_smtp_message(context, r));
        },
        [&] {
          for (int i = 0; i < runs; ++i)
            curl_send(data, server.implicit_port(), password);
        });
    const double ours = bench::median_of(timed.subject) / 1000;
    const double theirs = bench::median_of(timed.base) / 1000;
    if (size > 0) {
      fmt::print("10 MiB attachment ({} bytes of DATA), {} pairs, medians: send_smtp_message "
                 "{:.3f} s, libcurl {:.3f} s\n",
                 data.size(), pairs, ours, theirs);
      met = bench::report_goal("send_smtp_message time / libcurl's", timed.ratios,
                               bench::Goal::at_most(1.25)) &&
            met;
    } else {
      fmt::print("{} small messages, {} pairs, medians: send_smtp_message {:.1f} messages/s, "
                 "libcurl {:.1f} messages/s\n",
                 runs, pairs, runs / ours, runs / theirs);
      fmt::print("small messages, send_smtp_message time / libcurl's: {} (min / median / max; no "
                 "goal)\n",
                 bench::describe(bench::spread_of(timed.ratios)));
    }
  }
  return met ? 0 : 2;
}
