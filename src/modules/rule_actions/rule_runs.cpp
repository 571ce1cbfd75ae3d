#include "modules/rule_actions/rule_runs.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/message_queries.h"
#include "modules/db/rule_candidates.h"
#include "modules/db/rule_run_statistics.h"
#include "modules/rule_actions/apply_rules.h"
#include "modules/rule_actions/rule_run_scope.h"
#include "modules/rules/rule_matching.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/message_commands.h"

namespace kalvo::rule_actions {
namespace {

constexpr std::size_t kMaxKeptErrors = 20;

// The account, its rules and, for a run, its candidates (a preview reads them row by row),
// settled from one read of the configuration.
struct PreparedRun {
  std::string db_path;
  records::MailAccount account;
  std::vector<records::CachedMessage> candidates;
  RuleRunRules rules;
};

bool forwards(const std::vector<records::MailRule>& rules) {
  return std::ranges::any_of(rules, [](const records::MailRule& rule) {
    return std::ranges::any_of(rule.actions, [](const records::RuleAction& action) {
      return action.actionType == "forward";
    });
  });
}

// The account and its rules, without the candidates.
Result<PreparedRun> prepare_rules(const RuleRunContext& context, std::string_view account_id) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.settings));
  PreparedRun run;
  run.db_path = settings::resolve_cache_database_path(context.settings.environment).string();
  KALVO_TRY(run.account, find_rule_run_account(config, account_id));
  run.rules = prepare_rule_run_rules(config.rules, run.account);
  return run;
}

Result<PreparedRun> prepare_run(const RuleRunContext& context, std::string_view account_id,
                                std::string_view scope, const std::optional<std::string>& folder_id,
                                std::optional<std::uint32_t> days, std::uint32_t limit) {
  KALVO_TRY(PreparedRun run, prepare_rules(context, account_id));
  // A forward carries the cached body.
  const bool with_body = run.rules.needs_body || forwards(run.rules.rules);
  KALVO_TRY(run.candidates,
            select_rule_run_candidates({.db_path = run.db_path, .clock = context.clock},
                                       run.account, scope, folder_id, days, limit, with_body));
  return run;
}

rules::RulePreviewSource preview_source(const db::RuleCandidateRow& row) {
  return {.fromAddr = row.fromAddr,
          .toAddr = row.toAddr,
          .ccAddr = row.ccAddr,
          .subject = row.subject,
          .bodyPreview = row.bodyPreview,
          .body = row.body,
          .rawHeaders = row.rawHeaders,
          .hasAttachments = row.hasAttachments,
          .isImportant = row.isImportant,
          .category = row.category};
}

// The message as the rules must see it: fetched whole when a body rule needs a body the cache
// lacks, else the cached one unchanged. The caller holds the message's lock, so the folder read
// here stays the message's until the fetched copy is written back under it: a move made since
// the candidates were listed is never written over. A message that has left the cache since is
// not fetched, which would store it again.
Result<records::CachedMessage> content_for_rules(MailBackend& backend, db::Connection& connection,
                                                 const PreparedRun& run,
                                                 records::CachedMessage message) {
  if (!needs_full_content(run.rules, message))
    return message;
  KALVO_TRY(const std::optional<std::string> folder,
            db::get_cached_message_folder(connection, run.account.id, message.id));
  if (!folder)
    return message;
  message.folder = *folder;
  return backend.fetch_whole_message(run.account, message);
}

bool is_destructive(const records::MailRule& rule) {
  return std::ranges::any_of(rule.actions, [](const records::RuleAction& action) {
    return action.actionType == "delete" || action.actionType == "moveToFolder";
  });
}

void emit_progress(notifications::EventSink* events, const records::RuleRunResult& result) {
  if (events == nullptr)
    return;
  const records::RuleRunProgress progress{
      .runId = result.runId,
      .processed = result.processedCount,
      .total = result.candidateCount,
      .matched = result.matchedCount,
      .errors = result.errorCount,
  };
  events->emit_event(kRuleRunProgressEvent, records::write_rule_run_progress(progress));
}

// Puts what the run changed into "config.json": the rules' run statistics (the load takes them
// from the rule store) and the account's unread counts, recounted from the cache. The run's work
// is done by then, so a document that cannot be saved leaves the reply without one instead of
// turning a finished run into a failure.
std::optional<records::AppConfig> save_run_outcome(const RuleRunContext& context,
                                                   const std::string& account_id) {
  const std::string db =
      settings::resolve_cache_database_path(context.settings.environment).string();
  auto saved = settings::update_app_config(context.settings, [&](records::AppConfig& document) {
    for (records::MailAccount& account : document.accounts) {
      if (account.id == account_id)
        sync::refresh_folder_unread_counts(db, account);
    }
    return Result<void>{};
  });
  if (!saved)
    return std::nullopt;
  return std::move(saved).value();
}

} // namespace

void cancel_rule_run(CancelledRuleRuns& runs, std::string_view run_id) {
  if (common::is_blank(run_id))
    return;
  runs.insert(run_id);
}

Result<records::RuleRunPreview> preview_rule_run(const RuleRunContext& context,
                                                 const records::RuleRunPreviewRequest& request) {
  KALVO_TRY(const PreparedRun run, prepare_rules(context, request.accountId));
  // The bodies only for body rules: the preview runs no action, so a forward needs none.
  KALVO_TRY(const db::RuleCandidateQuery query,
            rule_run_candidate_query(context.clock, run.account, request.scope, request.folderId,
                                     request.days, request.limit, run.rules.needs_body));
  const rules::PreviewBody body =
      run.rules.needs_body ? rules::PreviewBody::stripped : rules::PreviewBody::left_out;
  records::RuleRunPreview preview;
  const auto count = [&](const records::RulePreviewMessage& view) {
    const std::vector<const records::MailRule*> matching =
        rules::collect_matching_rules(run.rules.rules, view);
    if (matching.empty())
      return;
    ++preview.matchingCount;
    if (std::ranges::any_of(matching,
                            [](const records::MailRule* rule) { return is_destructive(*rule); }))
      ++preview.destructiveCount;
  };
  KALVO_TRY(db::Connection connection, db::Connection::open(run.db_path));
  // Each candidate is matched where SQLite holds its row, through one preview message whose
  // buffers every candidate reuses. Those whose body must be fetched first are kept aside and
  // fetched once the listing has ended: a fetch waits on the server, and the listing's read of
  // the database would stay open all that time.
  std::vector<records::CachedMessage> to_fetch;
  records::RulePreviewMessage view;
  KALVO_CHECK(db::visit_rule_candidates(connection, query, [&](const db::RuleCandidateRow& row) {
    ++preview.candidateCount;
    if (needs_full_content(run.rules, row.body)) {
      to_fetch.push_back(db::to_cached_message(row));
      return;
    }
    rules::assign_rule_preview_message(view, run.account, preview_source(row), body);
    count(view);
  }));
  for (records::CachedMessage& message : to_fetch) {
    const RuleApplicationLocks::Lock held =
        context.application_locks.lock(run.account.id, message.id);
    KALVO_TRY(message, content_for_rules(context.backend, connection, run, std::move(message)));
    count(rules::build_rule_preview_message(run.account, message, body));
  }
  preview.runId = context.new_uuid();
  preview.capped = request.limit > kMaxRuleRunCandidates;
  return preview;
}

Result<records::RuleRunResult> run_rules_now(const RuleRunContext& context,
                                             notifications::EventSink* events,
                                             const records::RuleRunRequest& request) {
  if (!request.confirmed)
    return fail(ErrorKind::invalid_input, "Confirme a execução das regras antes de continuar.");
  clear_rule_run_cancellation(context.cancelled_runs, request.runId);
  KALVO_TRY(records::RuleRunResult result, execute_rule_run(context, events, request));
  result.config = save_run_outcome(context, request.accountId);
  return result;
}

Result<records::RuleRunResult> execute_rule_run(const RuleRunContext& context,
                                                notifications::EventSink* events,
                                                const records::RuleRunRequest& request) {
  KALVO_TRY(PreparedRun run, prepare_run(context, request.accountId, request.scope,
                                         request.folderId, request.days, request.limit));
  // Held for the run and shared by every message's records: opening one per message would cost
  // more than the records, and SQLite would checkpoint the write-ahead log as each one closed.
  KALVO_TRY(db::Connection run_connection, db::Connection::open(run.db_path));
  // The actions of every message share one connection to the account's server, logged out when
  // the run ends. Nothing crosses messages but the connection: each message is still applied
  // under its own lock, and the session never leaves this thread.
  const std::unique_ptr<MailBackend> session = context.backend.open_account_backend(run.account);
  records::RuleRunResult result;
  result.runId = request.runId;
  result.candidateCount = run.candidates.size();
  // The rules' statistics of the whole run, written once it ends, however it ends: a process
  // that dies during the run loses them (rule_run_statistics.h says what exactly), and nothing
  // else of what it did.
  db::RuleRunStatistics statistics;
  const auto process = [&]() -> Result<void> {
    for (records::CachedMessage& candidate : run.candidates) {
      if (is_rule_run_cancelled(context.cancelled_runs, request.runId)) {
        result.cancelled = true;
        break;
      }
      // The fetch for a body rule and the rules are one change of the message, under its lock.
      const RuleApplicationLocks::Lock held =
          context.application_locks.lock(run.account.id, candidate.id);
      KALVO_TRY(const records::CachedMessage message,
                content_for_rules(*session, run_connection, run, std::move(candidate)));
      auto applied = apply_rules_to_message(*session, held, run_connection, statistics, run.account,
                                            message, run.rules.rules,
                                            /*force=*/true);
      if (applied) {
        if (applied->matched_rules > 0)
          ++result.matchedCount;
        result.actionCount += applied->executed_actions;
      } else {
        ++result.errorCount;
        if (result.errors.size() < kMaxKeptErrors)
          result.errors.push_back(std::move(applied).error());
      }
      ++result.processedCount;
      emit_progress(events, result);
    }
    return {};
  };
  auto processed = process();
  auto written = statistics.write(run_connection);
  KALVO_CHECK(std::move(processed));
  KALVO_CHECK(std::move(written));
  clear_rule_run_cancellation(context.cancelled_runs, request.runId);
  return result;
}

} // namespace kalvo::rule_actions
