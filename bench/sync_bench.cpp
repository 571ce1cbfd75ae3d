// The synchronisation's speed against a local Dovecot over TLS: 1,000 (or as many as asked) new
// inbox messages of about 10 KiB on average (plain, alternative and mixed with an attachment),
// fetched whole because a rule of the account tests the body, stored, announced and written to
// "config.json" by sync_account_mailbox; next to mbsync (FSync no) pulling the same INBOX into a
// new Maildir. Pairs alternate which side runs first; the verdicts are the medians of the pairs'
// ratios of time on the wall (goal: at most 1.0) and of processor time, all threads counted
// (goal: at most 1.5), and the exit status says whether both goals were met. Run by hand:
//   ./build-bench/bench/bench_sync [pairs] [messages]

#include "inbox_sync_side.h"
#include "mbsync_side.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/sync/sync_worker.h"
#include "paired.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace kalvo;
using namespace std::chrono_literals;
using bench::check;

// The messages of the inbox; 1,000 unless the command line asks for another count.
int inbox_messages = 1000;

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
// services; its inbox position stands at 0, as after an empty first run, so that the timed run
// takes every message and announces each.
struct KalvoSide : bench::InboxSyncSide {
  KalvoSide(int port, const test_support::DovecotUser& user) {
    records::MailAccount account = bench::dovecot_account(port, user);
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 0}};
    // A rule that tests the body: whole messages are fetched.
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
    save_account(account, user.password, {rule});
    check(db::save_folder_last_uid(database(), "bench", "inbox", 0));
  }

  // Every message fetched, and one row each in the cache.
  void check_result() const {
    auto rows = db::count_unread_messages(database(), "bench", "inbox");
    check(rows);
    const auto expected = static_cast<std::uint64_t>(inbox_messages);
    if (fetched != expected || static_cast<std::uint64_t>(*rows) != expected)
      throw std::runtime_error(fmt::format("Kalvo fetched {} messages, {} rows", fetched, *rows));
  }
};

// What one side's run took: the time on the wall, and the processor time (user and system) of
// the process that did the work: this one for Kalvo, the reaped mbsync for mbsync.
struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double processor_ms(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Cost cost_of(int who, const std::function<void()>& run) {
  const double cpu_before = processor_ms(who);
  const double wall = bench::time_ms(run);
  return {wall, processor_ms(who) - cpu_before};
}

} // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (argc > 2)
    inbox_messages = std::max(1, std::atoi(argv[2]));
  test_support::Dovecot dovecot;
  std::mt19937 random(20240304);
  const auto user = dovecot.add_user("segredo");
  std::size_t bytes = 0;
  for (int n = 1; n <= inbox_messages; ++n) {
    const std::string m = message(random, n);
    bytes += m.size();
    dovecot.deliver(user, m);
  }
  std::printf("%d messages, %.1f KiB on average; %d pairs\n", inbox_messages,
              static_cast<double>(bytes) / inbox_messages / 1024.0, pairs);

  // Dovecot indexes new mail, and keeps what a client asks of it, when a session first sees it:
  // one untimed run of each side leaves the mailbox as every timed run finds it.
  {
    bench::MbsyncSide mbsync(dovecot.port(), user);
    mbsync.sync();
    mbsync.check_result(inbox_messages);
    KalvoSide kalvo(dovecot.port(), user);
    kalvo.sync();
    kalvo.check_result();
  }

  // Each side's setup (a fresh data folder, a fresh Maildir) and the check of its result stay
  // outside its time.
  std::optional<KalvoSide> kalvo;
  std::optional<bench::MbsyncSide> mbsync;
  const auto pairs_run = bench::alternate_pairs<Cost>(
      pairs, [&] { return cost_of(RUSAGE_SELF, [&] { kalvo->sync(); }); },
      [&] { return cost_of(RUSAGE_CHILDREN, [&] { mbsync->sync(); }); },
      [&] {
        kalvo.reset();
        mbsync.reset();
        kalvo.emplace(dovecot.port(), user);
        mbsync.emplace(dovecot.port(), user);
      },
      [&] {
        kalvo->check_result();
        mbsync->check_result(inbox_messages);
      });
  std::vector<double> kalvo_ms, mbsync_ms, kalvo_cpu, mbsync_cpu, wall_ratios, cpu_ratios;
  for (const auto& [k, m] : pairs_run) {
    kalvo_ms.push_back(k.wall_ms);
    mbsync_ms.push_back(m.wall_ms);
    kalvo_cpu.push_back(k.cpu_ms);
    mbsync_cpu.push_back(m.cpu_ms);
    wall_ratios.push_back(k.wall_ms / m.wall_ms);
    cpu_ratios.push_back(k.cpu_ms / m.cpu_ms);
  }
  const auto print_side = [](const char* side, const std::vector<double>& wall,
                             const std::vector<double>& cpu) {
    std::printf(
        "%s wall (ms): %s, %.3f ms per message; processor (ms): %s, %.3f ms per message\n", side,
        bench::describe(bench::spread_of(wall), 0).c_str(), bench::median_of(wall) / inbox_messages,
        bench::describe(bench::spread_of(cpu), 0).c_str(), bench::median_of(cpu) / inbox_messages);
  };
  print_side("Kalvo, sync_account_mailbox:", kalvo_ms, kalvo_cpu);
  print_side("mbsync, FSync no:           ", mbsync_ms, mbsync_cpu);
  const bool wall_met =
      bench::report_goal("time ratio Kalvo / mbsync", wall_ratios, bench::Goal::at_most(1.0));
  const bool cpu_met = bench::report_goal("processor time ratio Kalvo / mbsync", cpu_ratios,
                                          bench::Goal::at_most(1.5));
  const bool met = wall_met && cpu_met;
  return met ? 0 : 1;
}
