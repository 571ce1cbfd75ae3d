// The attachment download's speed against a local Dovecot over TLS: one message with a single
// 20 MiB attachment, saved by download_message_attachments (fetch, MIME parse, Base64 decode,
// the file written, its path stored), next to a bare UID FETCH BODY.PEEK[] of the same message
// through the IMAP client on its own connection. Both rates are of the message's wire size.
// Run by hand:
//   ./build-bench/bench/bench_attachment [rounds]

#include "bench_side.h"
#include "modules/db/message_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/attachments.h"
#include "modules/sync/imap_session.h"
#include "paired.h"
#include "tests/support/dovecot.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using bench::check;

// 20 MiB and a byte, so that the Base64 text needs no padding.
constexpr std::size_t kAttachmentBytes = ((std::size_t{20} << 20) + 2) / 3 * 3;
const std::string kMessageId = "bench:inbox:1";

std::string message_with_attachment() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  std::string text = "From: Bia <bia@example.com>\r\n"
                     "To: Ana <ana@example.com>\r\n"
                     "Subject: Arquivo grande\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
                     "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSegue o arquivo.\r\n"
                     "--mix\r\nContent-Type: application/octet-stream; name=\"dados.bin\"\r\n"
                     "Content-Disposition: attachment; filename=\"dados.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t encoded = kAttachmentBytes / 3 * 4;
  text.reserve(text.size() + encoded + encoded / 76 * 2 + 64);
  for (std::size_t i = 0; i < encoded; ++i) {
    text += kAlphabet[random() % 64];
    if (i % 76 == 75)
      text += "\r\n";
  }
  return text + "\r\n--mix--\r\n";
}

struct KalvoSide : bench::BenchSide {
  records::MailAccount account;

  KalvoSide(int port, const test_support::DovecotUser& user)
      : account(bench::dovecot_account(port, user)) {
    save_account(account, user.password);
    records::CachedMessage message;
    message.id = kMessageId;
    message.accountId = "bench";
    message.folder = "inbox";
    message.hasAttachments = true;
    check(db::upsert_cached_message(db(), message));
  }

  // A row without a saved file, and an empty message folder: every round saves the file anew.
  void reset() {
    check(db::store_message_attachments(
        db(), kMessageId,
        {{kMessageId + "::imap-part:2", kMessageId, "dados.bin", "application/octet-stream",
          kAttachmentBytes, std::nullopt}}));
    std::filesystem::remove_all(settings::resolve_app_data_dir(environment) / "attachments");
  }

  double download() {
    Result<records::AttachmentDownloadResult> result = fail("not run");
    const double seconds = bench::time_s([&] {
      result = sync::download_message_attachments(session(), {"bench", kMessageId});
    });
    check(result);
    if (result->attachments.size() != 1 ||
        std::filesystem::file_size(*result->attachments[0].cachedPath) != kAttachmentBytes)
      throw std::runtime_error("the saved file is not the attachment");
    return seconds;
  }

  double bare_fetch(std::size_t expected_bytes) {
    Result<std::vector<imap::FetchedMessage>> fetched = fail("not run");
    const double seconds = bench::time_s([&] {
      auto client = sync::open_imap_session(session(), account);
      check(client);
      check(client->select("INBOX"));
      const std::uint32_t uids[] = {1};
      fetched = client->uid_fetch(uids, {.uid = false, .body = imap::BodySection::whole});
      check(fetched);
      check(client->logout());
    });
    if (fetched->empty() || !fetched->front().body ||
        fetched->front().body->size() != expected_bytes)
      throw std::runtime_error("the fetch did not bring the whole message");
    return seconds;
  }
};

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  test_support::Dovecot server;
  const auto user = server.add_user("bench-secret");
  const std::string raw = message_with_attachment();
  server.deliver(user, raw);
  KalvoSide side(server.port(), user);

  const double mib = static_cast<double>(raw.size()) / (1 << 20);
  std::vector<double> downloads, fetches;
  side.reset();
  side.download(); // warms the server's and the system's caches
  for (const auto& [download, fetch] : bench::alternate_pairs<double>(
           rounds, [&] { return side.download(); }, [&] { return side.bare_fetch(raw.size()); },
           [&] { side.reset(); })) {
    downloads.push_back(download);
    fetches.push_back(fetch);
  }
  std::vector<double> ratios; // the download's rate as a fraction of the fetch's, pair by pair
  for (std::size_t i = 0; i < downloads.size(); ++i)
    ratios.push_back(fetches[i] / downloads[i]);
  fmt::print("message {:.1f} MiB (attachment {} MiB decoded), {} pairs, medians:\n", mib,
             kAttachmentBytes >> 20, rounds);
  fmt::print("  bare UID FETCH BODY.PEEK[]:    {:7.3f} s  {:7.1f} MiB/s\n",
             bench::median_of(fetches), mib / bench::median_of(fetches));
  fmt::print("  download_message_attachments:  {:7.3f} s  {:7.1f} MiB/s\n",
             bench::median_of(downloads), mib / bench::median_of(downloads));
  return bench::report_goal("download rate / the bare fetch's", ratios, bench::Goal::at_least(0.8))
             ? 0
             : 2;
}
