// Saving a rule set against a local Dovecot over TLS: 100 enabled rules of one account with 150
// folder actions among them, over 12 distinct folders. The save lists the account's folders once
// (one connection, login and logout) and proves every destination against that listing. Next to
// it, the one bare listing through sync's operation, which the save cannot do without; the rest
// of the save (normalising, validating, the rule store and "config.json") is what it adds. Pairs
// of the two, alternating which goes first; the verdict is the median of the pairs' time ratios.
// The goal allows the save's own work beside one listing: at most 1.5. Run by hand:
//   ./build-bench/bench/bench_rule_saving [pairs=9]

#include "bench_side.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/sync/imap_operations.h"
#include "paired.h"
#include "tests/support/dovecot.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using bench::check;

constexpr int kRules = 100;
constexpr int kFolders = 12;
constexpr int kPairs = 9;
// The listings the save cannot do without: one per account.
constexpr int kAccounts = 1;

std::string folder_name(int n) {
  return fmt::format("Clientes/Pasta {:02}", n % kFolders);
}

records::RuleAction folder_action(std::string id, std::string type, int folder) {
  records::RuleAction action;
  action.id = std::move(id);
  action.actionType = std::move(type);
  action.targetFolderId = folder_name(folder);
  action.targetRemoteId = folder_name(folder);
  return action;
}

// Rules 0..49 move and copy (two folder actions), rules 50..99 move and mark read (one): 150
// folder actions in all.
std::vector<records::MailRule> rule_set() {
  std::vector<records::MailRule> rules;
  for (int n = 0; n < kRules; ++n) {
    records::MailRule rule;
    rule.id = fmt::format("regra-{:03}", n);
    rule.accountId = "bench";
    rule.name = fmt::format("Regra {}", n);
    rule.order = n;
    rule.conditions = {{"from", "contains", fmt::format("cliente{}@example.com", n)},
                       {"subject", "contains", "pedido"}};
    rule.actions.push_back(folder_action("mover", "moveToFolder", n));
    if (n < kRules / 2) {
      rule.actions.push_back(folder_action("copiar", "copyToFolder", n + 1));
    } else {
      records::RuleAction read;
      read.id = "ler";
      read.actionType = "markAsRead";
      rule.actions.push_back(read);
    }
    rule.actions.back().order = 1;
    rules.push_back(std::move(rule));
  }
  return rules;
}

struct KalvoSide : bench::BenchSide {
  records::MailAccount account;

  KalvoSide(int port, const test_support::DovecotUser& user)
      : account(bench::dovecot_account(port, user)) {
    account.provider = "imap";
    save_account(account, user.password);
  }
};

double bare_listings(KalvoSide& side, int count) {
  const sync::Context context = side.session();
  return bench::time_s([&] {
    for (int i = 0; i < count; ++i) {
      auto folders = sync::list_imap_folders(context, side.account);
      check(folders);
      if (folders->size() < static_cast<std::size_t>(kFolders))
        throw std::runtime_error("the folders are missing");
    }
  });
}

} // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kPairs;
  test_support::Dovecot dovecot;
  const auto user = dovecot.add_user("segredo");
  for (int n = 0; n < kFolders; ++n)
    dovecot.deliver(user, "Subject: x\r\n\r\nx\r\n", fmt::format("Clientes.Pasta {:02}", n));
  KalvoSide side(dovecot.port(), user);
  rule_actions::SyncMailBackend backend(side.session());
  const auto rules = rule_set();
  std::size_t folder_actions = 0;
  for (const auto& rule : rules)
    folder_actions += static_cast<std::size_t>(std::ranges::count_if(rule.actions, [](auto& a) {
      return a.actionType == "moveToFolder" || a.actionType == "copyToFolder";
    }));

  const auto save_rules = [&] {
    Result<records::AppConfig> saved = fail("not run");
    const double seconds = bench::time_s(
        [&] { saved = rule_actions::save_mail_rules(side.settings, backend, rules); });
    check(saved);
    if (saved->rules.size() != rules.size())
      throw std::runtime_error("not every rule was stored");
    return seconds;
  };
  const auto rounds = bench::alternate_pairs<double>(
      pairs, save_rules, [&] { return bare_listings(side, kAccounts); });
  std::vector<double> ratios;
  for (int round = 0; round < pairs; ++round) {
    const auto [save, bare] = rounds[static_cast<std::size_t>(round)];
    std::printf("pair %d: %d bare listing %.2f ms, save_mail_rules of %zu folder actions %.2f ms\n",
                round + 1, kAccounts, 1000 * bare, folder_actions, 1000 * save);
    ratios.push_back(save / bare);
  }
  return bench::report_goal("save_mail_rules time / one bare listing per account", ratios,
                            bench::Goal::at_most(1.5))
             ? 0
             : 2;
}
