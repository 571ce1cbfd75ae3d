// The preview of a manual rule run over a large cache: messages with 4 KiB bodies in three
// folders ("inbox", "archive", "trash") and 50 enabled rules of the account, body conditions
// among them. preview_rule_run selecting the most candidates it takes (1,000 of the inbox),
// next to the matching alone of the same 1,000 messages with the same rules, their preview
// messages built beforehand. The preview reads "config.json", queries the cache and builds the
// preview messages besides matching; the ratio shows what that costs. The preview is timed at
// each cache size: the candidate query walks its index and reads only the rows it returns, so
// the time must not grow with the cache. With "no-body", every condition on the body tests the
// subject instead, so that no rule reads the body and neither side reads or cleans it.
// Run by hand:
//   ./build-bench/bench/bench_rule_runs [sizes=10000,100000] [runs=9] [body|no-body]

#include "common/clock.h"
#include "data_folder.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/rule_candidates.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/rule_application_locks.h"
#include "modules/rule_actions/rule_run_scope.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/rules/rule_matching.h"
#include "modules/settings/config_store.h"
#include "paired.h"
#include "synthetic_mail.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodySize = 4096;
constexpr const char* kAccount = "bench-account";

using bench::check;

records::RuleCondition cond(std::string field, std::string op, std::string value) {
  records::RuleCondition c;
  c.field = std::move(field);
  c.operator_ = std::move(op);
  c.value = std::move(value);
  return c;
}

// Mixed fields and operators; the body values never occur, so every body condition scans the
// whole body. One shape matches about one sender in ten and deletes.
std::vector<records::MailRule> make_rules(bool body_rules) {
  const std::vector<std::vector<records::RuleCondition>> shapes = {
      {cond("from", "endsWithDomain", "@fornecedor.com.br")},
      {cond("body", "contains", "boleto vencido")},
      {cond("subject", "contains", "FATURA"), cond("body", "contains", "segunda via")},
      {cond("subjectOrBody", "contains", "cancelar assinatura")},
      {cond("to", "is", "financeiro@example.com")},
      {cond("toOrCc", "contains", "diretoria")},
      {cond("header", "contains", "list-unsubscribe")},
      {cond("body", "endsWithDomain", "example.org")},
      {cond("subject", "is", "relatório mensal"), cond("from", "contains", "ana")},
      {cond("cc", "contains", "@parceiro.com")},
      {cond("body", "contains", "ΟΔΟΣ ΣΤΟ ΚΕΝΤΡΟ")},
      {cond("subjectOrBody", "equals", "promoção")},
      {cond("from", "contains", "sender1")},
  };
  std::vector<records::MailRule> rules;
  for (int i = 0; i < 50; ++i) {
    const auto shape = static_cast<std::size_t>(i) % shapes.size();
    records::MailRule rule;
    rule.id = fmt::format("rule-{:02}", i);
    rule.accountId = kAccount;
    rule.name = fmt::format("Regra {}", i);
    rule.order = i;
    rule.matchMode = i % 3 == 0 ? "any" : "all";
    rule.conditions = shapes[shape];
    if (i % 7 == 0)
      rule.exceptions = {cond("body", "contains", "não responda")};
    records::RuleAction action;
    action.id = fmt::format("action-{:02}", i);
    action.actionType = shape + 1 == shapes.size() ? "delete" : "markAsRead";
    rule.actions = {action};
    if (!body_rules) {
      for (auto* conditions : {&rule.conditions, &rule.exceptions})
        for (records::RuleCondition& condition : *conditions)
          if (condition.field == "body" || condition.field == "subjectOrBody")
            condition.field = "subject";
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

constexpr std::array<const char*, 3> kFolders = {"inbox", "archive", "trash"};

void grow(const std::string& path, bench::SyntheticMail& generator, std::size_t& index,
          std::size_t count) {
  auto connection = db::Connection::open(path);
  check(connection);
  std::vector<db::CachedMessageWithAttachments> batch;
  for (std::size_t i = 0; i < count; ++i, ++index) {
    db::CachedMessageWithAttachments item = generator.next();
    records::CachedMessage& m = item.message;
    const char* folder = kFolders[index % kFolders.size()];
    m.id = fmt::format("{}:{}:{}", kAccount, folder, index + 1);
    m.folder = folder;
    for (records::CachedAttachment& attachment : item.attachments) {
      attachment.messageId = m.id;
      attachment.id = m.id + attachment.id.substr(attachment.id.find("::"));
    }
    batch.push_back(std::move(item));
    if (batch.size() == 500 || i + 1 == count) {
      check(db::store_synced_messages(*connection, batch));
      batch.clear();
    }
  }
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The fastest of the runs in CPU time of this thread, which the other work on a shared machine
// disturbs least.
template <class F> double cpu_ms(F&& body) {
  const double start = thread_cpu_ms();
  body();
  return thread_cpu_ms() - start;
}

template <class F> double fastest_ms(int runs, F&& body) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const double start = thread_cpu_ms();
    body();
    times.push_back(thread_cpu_ms() - start);
  }
  std::sort(times.begin(), times.end());
  return times.front();
}

std::vector<std::size_t> parse_sizes(const char* text) {
  std::vector<std::size_t> sizes;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    sizes.push_back(std::strtoull(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

} // namespace

int main(int argc, char** argv) try {
  const std::vector<std::size_t> sizes = parse_sizes(argc > 1 ? argv[1] : "10000,100000");
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const bool body_rules = argc <= 3 || std::string_view(argv[3]) != "no-body";

  bench::DataFolder folder;
  const settings::Context& settings_context = folder.settings;
  const std::string db_path = folder.db();

  records::MailAccount account;
  account.id = kAccount;
  account.email = "me@example.com";
  account.provider = "manual";
  account.enabled = true;
  account.auth.method = "password";
  {
    auto config = settings::load_app_config(settings_context);
    check(config);
    config->accounts = {account};
    config->rules = make_rules(body_rules);
    check(settings::save_app_config(settings_context, *config));
  }

  common::SystemClock clock;
  rule_actions::testing::RecordingMailBackend backend;
  rule_actions::CancelledRuleRuns cancelled;
  rule_actions::RuleApplicationLocks application_locks;
  const rule_actions::RuleRunContext context{.settings = settings_context,
                                             .clock = clock,
                                             .backend = backend,
                                             .cancelled_runs = cancelled,
                                             .application_locks = application_locks};
  const records::RuleRunPreviewRequest request{.accountId = kAccount,
                                               .scope = "inbox",
                                               .folderId = std::nullopt,
                                               .days = std::nullopt,
                                               .limit = 5000};

  bench::SyntheticMail generator("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789.,", kBodySize);
  std::size_t stored = 0;
  std::vector<double> preview_times;
  bool within = true;
  fmt::print(
      "50 enabled rules{}; up to {} cached messages with {} B bodies in 3 folders; {} pairs "
      "of the preview and the matching alone, in CPU time of the thread (the steps alone: the "
      "fastest of as many runs)\n",
      body_rules ? ", body conditions among them" : " testing no body", sizes.back(), kBodySize,
      runs);
  for (const std::size_t size : sizes) {
    grow(db_path, generator, stored, size - stored);

    // The same candidates and rules, the preview messages built before the clock starts.
    auto config = settings::load_app_config(settings_context);
    check(config);
    const rule_actions::RuleRunRules rules =
        rule_actions::prepare_rule_run_rules(config->rules, account);
    auto candidates = rule_actions::select_rule_run_candidates(
        {.db_path = db_path, .clock = clock}, account, request.scope, request.folderId,
        request.days, request.limit);
    check(candidates);
    // As the preview holds them: the body stripped only when a rule tests it.
    const rules::PreviewBody body =
        rules.needs_body ? rules::PreviewBody::stripped : rules::PreviewBody::left_out;
    std::vector<records::RulePreviewMessage> views;
    for (const records::CachedMessage& message : *candidates)
      views.push_back(rules::build_rule_preview_message(account, message, body));

    // Pairs of the preview and the matching alone, alternating which goes first.
    records::RuleRunPreview preview;
    std::size_t matching = 0;
    std::vector<double> previews, ratios;
    for (const auto& [preview_ms, match_ms] : bench::alternate_pairs<double>(
             runs,
             [&] {
               return cpu_ms([&] {
                 auto previewed = rule_actions::preview_rule_run(context, request);
                 check(previewed);
                 preview = *previewed;
               });
             },
             [&] {
               return cpu_ms([&] {
                 matching = 0;
                 for (const records::RulePreviewMessage& view : views)
                   matching += rules::collect_matching_rules(rules.rules, view).empty() ? 0 : 1;
               });
             })) {
      previews.push_back(preview_ms);
      ratios.push_back(preview_ms / match_ms);
    }

    // The preview's other steps, each alone: reading "config.json", the candidate query with its
    // rows read where SQLite holds them, and building the preview messages.
    const double load_ms =
        fastest_ms(runs, [&] { check(settings::load_app_config(settings_context)); });
    auto query =
        rule_actions::rule_run_candidate_query(clock, account, request.scope, request.folderId,
                                               request.days, request.limit, rules.needs_body);
    check(query);
    std::size_t rows = 0;
    const double query_ms = fastest_ms(runs, [&] {
      auto connection = db::Connection::open(db_path);
      check(connection);
      rows = 0;
      check(db::visit_rule_candidates(*connection, *query,
                                      [&](const db::RuleCandidateRow&) { ++rows; }));
    });
    check(rows == candidates->size() ? Result<void>{} : fail("the query lost candidates"));
    std::size_t built_bytes = 0;
    const double build_ms = fastest_ms(runs, [&] {
      built_bytes = 0;
      for (const records::CachedMessage& message : *candidates)
        built_bytes += rules::build_rule_preview_message(account, message, body).body.size();
    });
    preview_times.push_back(bench::median_of(previews));
    fmt::print("  {:>7} cached  candidates {}  matching {} ({} in the matching alone)  "
               "destructive {}  capped {}\n",
               size, preview.candidateCount, preview.matchingCount, matching,
               preview.destructiveCount, preview.capped);
    fmt::print("           preview {:8.2f} ms (median)\n", preview_times.back());
    within = bench::report_goal("           preview / matching alone", ratios,
                                bench::Goal::at_most(1.5)) &&
             within;
    fmt::print("           of which alone: configuration {:.2f} ms, candidate query {:.2f} ms, "
               "preview messages {:.2f} ms ({} KiB of text)\n",
               load_ms, query_ms, build_ms, built_bytes / 1024);
  }
  if (preview_times.size() > 1) {
    const double change = preview_times.back() / preview_times.front() - 1.0;
    within = within && std::abs(change) < 0.10;
    fmt::print("preview at {} cached against {}: {:+.1f}%\n", sizes.back(), sizes.front(),
               100.0 * change);
  }
  if (!backend.calls().empty())
    throw std::runtime_error("the preview reached the mail backend");
  return within ? 0 : 2;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_rule_runs: %s\n", e.what());
  return 1;
}
