// The synchronisation's speed against a local Dovecot over TLS: 1,000 new inbox messages of
// about 10 KiB on average (plain, alternative and mixed with an attachment), fetched whole
// because a rule of the account tests the body, stored and written to "config.json" by
// sync_account_mailbox; next to mbsync pulling the same INBOX into a temporary Maildir, and the
// headers-only rate of a second mailbox with the same mail and no body rule. Run by hand:
//   ./build-bench/bench/bench_sync [rounds]

#include "bench_side.h"
#include "modules/sync/sync_worker.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::check;

constexpr int kMessages = 1000;

std::string words(std::mt19937& random, std::size_t bytes) {
  static const char* const kWords[] = {"fatura",  "reunião",   "relatório", "amanhã", "projeto",
                                       "cliente", "pagamento", "entrega",   "boleto", "contrato",
                                       "semana",  "equipe",    "prazo",     "você",   "obrigado"};
  std::string text;
  std::size_t line = 0;
  while (text.size() < bytes) {
    const char* word = kWords[random() % std::size(kWords)];
    text += word;
    line += std::char_traits<char>::length(word) + 1;
    if (line > 70) {
      text += "\r\n";
      line = 0;
    } else {
      text += ' ';
    }
  }
  return text;
}

std::string base64_block(std::mt19937& random, std::size_t bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text += kAlphabet[random() % 64];
    if (i % 76 == 75)
      text += "\r\n";
  }
  return text + "\r\n";
}

// Plain text, an alternative of text and HTML, or mixed with a PDF: 10 KiB on average.
std::string message(std::mt19937& random, int n) {
  std::string head =
      fmt::format("From: Remetente {0} <r{0}@example.com>\r\n"
                  "To: Ana <ana@example.com>\r\n"
                  "Subject: Assunto da mensagem {1} sobre o =?UTF-8?Q?relat=C3=B3rio?=\r\n"
                  "Date: Mon, 4 Mar 2024 10:{2:02}:00 -0300\r\n"
                  "Message-ID: <bench{1}@example.com>\r\n"
                  "MIME-Version: 1.0\r\n",
                  n % 37, n, n % 60);
  const std::size_t size = 2048 + random() % 16384;
  switch (n % 3) {
  case 0:
    return head +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           words(random, size);
  case 1: {
    const std::string text = words(random, size / 2);
    return head +
           "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
           "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           text + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" +
           text + "</p></body></html>\r\n--alt--\r\n";
  }
  default:
    return head +
           "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
           "--mix\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           words(random, size / 4) +
           "\r\n--mix\r\nContent-Type: application/pdf; name=\"fatura.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"fatura.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_block(random, size * 3 / 4) + "--mix--\r\n";
  }
}

// One data folder with its configuration, the account of a Dovecot user, and the worker's
// services.
struct KalvoSide : bench::BenchSide {
  sync::AccountSyncLocks locks;
  rules::NoSyncRulesHook hook;

  KalvoSide(int port, const test_support::DovecotUser& user, bool body_rule) {
    records::MailAccount account;
    account.id = "bench";
    account.email = "ana@example.com";
    account.enabled = true;
    account.imap = {.host = "localhost",
                    .port = static_cast<std::uint16_t>(port),
                    .security = "sslTls",
                    .username = user.name};
    account.auth.method = "password";
    account.auth.secretRef = "account:bench:mail-secret";
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 0}};
    std::vector<records::MailRule> rules;
    if (body_rule) {
      records::MailRule rule;
      rule.id = "body";
      rule.accountId = "bench";
      rule.name = "Boletos";
      rule.enabled = true;
      rule.conditions = {{"body", "contains", "boleto"}};
      records::RuleAction mark_read;
      mark_read.id = "a";
      mark_read.actionType = "markRead";
      rule.actions = {mark_read};
      rules = {rule};
    }
    save_account(account, user.password, std::move(rules));
  }

  sync::WorkerContext context() {
    return {.session = session(), .locks = locks, .rules_hook = hook};
  }

  // Seconds of one run, and the count it fetched.
  std::pair<double, std::uint64_t> sync() {
    const auto start = Clock::now();
    auto result = sync::sync_account_mailbox(context(), nullptr, "bench");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    check(result);
    return {seconds, result->fetchedCount};
  }
};

// `fsync`: mbsync's default, each message flushed to the disk before the next is taken.
double run_mbsync(int port, const test_support::DovecotUser& user, bool fsync = true) {
  test_support::TempDir dir;
  const auto maildir = dir.path() / "mail";
  std::filesystem::create_directories(maildir);
  const auto config = dir.path() / "mbsyncrc";
  test_support::write_file(
      config,
      fmt::format("FSync {}\n\nIMAPAccount bench\nHost localhost\nPort {}\nUser {}\nPass {}\n"
                  "SSLType IMAPS\nCertificateFile {}\n\n"
                  "IMAPStore remote\nAccount bench\n\n"
                  "MaildirStore local\nPath {}/\nInbox {}/INBOX\n\n"
                  "Channel bench\nFar :remote:\nNear :local:\nPatterns INBOX\n"
                  "Create Near\nSync Pull\nSyncState *\n",
                  fsync ? "yes" : "no", port, user.name, user.password,
                  test_support::test_ca().ca_certificate.string(), maildir.string(),
                  maildir.string()));
  const auto start = Clock::now();
  test_support::ChildProcess mbsync({"/usr/bin/mbsync", "-q", "-c", config.string(), "bench"},
                                    test_support::environment_with({}), dir.path() / "out");
  const auto status = mbsync.wait_exit(300s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0)
    throw std::runtime_error("mbsync failed: " + test_support::read_file(dir.path() / "out"));
  std::size_t pulled = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(maildir / "INBOX" / "new"))
    ++pulled;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(maildir / "INBOX" / "cur"))
    ++pulled;
  if (pulled != kMessages)
    throw std::runtime_error(fmt::format("mbsync pulled {} messages", pulled));
  return seconds;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  test_support::Dovecot dovecot;
  std::mt19937 random(20240304);
  std::vector<std::string> mail;
  std::size_t bytes = 0;
  for (int n = 1; n <= kMessages; ++n) {
    mail.push_back(message(random, n));
    bytes += mail.back().size();
  }
  std::printf("%d messages, %.1f KiB on average\n", kMessages,
              static_cast<double>(bytes) / kMessages / 1024.0);

  for (int round = 1; round <= rounds; ++round) {
    const auto whole_user = dovecot.add_user("segredo");
    const auto header_user = dovecot.add_user("segredo");
    KalvoSide whole(dovecot.port(), whole_user, true);
    KalvoSide headers(dovecot.port(), header_user, false);
    // An empty first run, so that the next one takes every message and not the newest 100.
    whole.sync();
    headers.sync();
    for (const std::string& m : mail) {
      dovecot.deliver(whole_user, m);
      dovecot.deliver(header_user, m);
    }
    // Dovecot indexes new mail when a session first sees it: an untimed pull into a throwaway
    // Maildir does that for both mailboxes, so the timed runs all read indexed mailboxes.
    run_mbsync(dovecot.port(), whole_user);
    run_mbsync(dovecot.port(), header_user);
    const double mbsync_seconds = run_mbsync(dovecot.port(), whole_user);
    const double mbsync_nosync_seconds = run_mbsync(dovecot.port(), whole_user, false);
    const auto [whole_seconds, whole_count] = whole.sync();
    const auto [header_seconds, header_count] = headers.sync();
    if (whole_count != kMessages || header_count != kMessages)
      throw std::runtime_error("a run fetched the wrong number of messages");
    std::printf("round %d: sync_account_mailbox, whole messages: %7.0f messages/s (%.2f s)\n",
                round, kMessages / whole_seconds, whole_seconds);
    std::printf("round %d: mbsync pull into a Maildir:       %7.0f messages/s (%.2f s)\n", round,
                kMessages / mbsync_seconds, mbsync_seconds);
    std::printf("round %d: mbsync, FSync no:                  %7.0f messages/s (%.2f s)\n", round,
                kMessages / mbsync_nosync_seconds, mbsync_nosync_seconds);
    std::printf("round %d: sync_account_mailbox, headers only: %5.0f messages/s (%.2f s)\n", round,
                kMessages / header_seconds, header_seconds);
  }
  return 0;
}
