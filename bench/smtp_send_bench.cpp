// send_smtp_message with one 10 MiB attachment to aiosmtpd over implicit TLS (build, TLS, AUTH,
// DATA, sent copy), next to the curl command line sending the same built bytes to the same
// listener with the same login; then 100 small messages each way. Run by hand.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "tests/support/files.h"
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

double curl_send(const std::string& file, int port, const std::string& password) {
  const std::string command =
      fmt::format("curl -sS --url smtps://localhost:{} --cacert '{}' --mail-from '{}' --mail-rcpt "
                  "bruno@example.org --user '{}:{}' -T '{}'",
                  port, test_support::test_ca().ca_certificate.string(),
                  test_support::Aiosmtpd::kUser, test_support::Aiosmtpd::kUser, password, file);
  return bench::time_s([&] {
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("curl failed");
  });
}

} // namespace

int main() {
  // Plain characters only: the curl command line quotes it with apostrophes.
  const std::string password = "benchpass";
  test_support::Aiosmtpd server(password);
  KalvoSide kalvo(server.implicit_port(), password);
  const auto context = kalvo.session();

  for (const std::size_t size : {std::size_t{10} * 1024 * 1024, std::size_t{0}}) {
    const records::SendEmailRequest r = request(size);
    auto prepared = smtp::prepare_outgoing_message(kalvo.account, r, kalvo.clock.now());
    check(prepared);
    const std::string file = kalvo.profile.file("message.eml");
    test_support::write_file(file, prepared->message.smtp_data);
    const int runs = size > 0 ? 5 : 100;
    std::vector<double> ours;
    std::vector<double> theirs;
    const double ours_total = bench::time_s([&] {
      for (int i = 0; i < runs; ++i)
        ours.push_back(bench::time_s([&] { check(sync::send_smtp_message(context, r)); }));
    });
    const double theirs_total = bench::time_s([&] {
      for (int i = 0; i < runs; ++i)
        theirs.push_back(curl_send(file, server.implicit_port(), password));
    });
    if (size > 0) {
      const double ours_median = bench::median_of(ours);
      const double theirs_median = bench::median_of(theirs);
      fmt::print("10 MiB attachment ({} bytes of DATA), median of {}: send_smtp_message {:.3f} s, "
                 "curl {:.3f} s, ratio {:.2f}\n",
                 prepared->message.smtp_data.size(), runs, ours_median, theirs_median,
                 ours_median / theirs_median);
    } else {
      fmt::print("{} small messages: send_smtp_message {:.1f} messages/s, curl {:.1f} messages/s\n",
                 runs, runs / ours_total, runs / theirs_total);
    }
  }
  return 0;
}
