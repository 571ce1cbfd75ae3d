#include "modules/rule_actions/apply_rules.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/message_queries.h"
#include "modules/db/pending_changes.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_run_statistics.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/rule_executors.h"
#include "modules/rules/rule_matching.h"
#include "modules/sync/pending_change_finisher.h"
#include "records/rule_order.h"

namespace kalvo::rule_actions {
namespace {

constexpr std::size_t kMaxErrorCharacters = 500;
constexpr std::string_view kSuccess = "success";
constexpr std::string_view kError = "error";
constexpr std::string_view kTrashFolder = "trash";

// Where the message lies as the actions of this call move it from rule to rule.
struct ActionState {
  std::string current_folder;
};

// The one connection of a call's records: the caller's, or one opened when the first record
// is needed (a message that no rule matches opens none); a connection per record would cost a
// run more than its server steps. Each record is still a statement, or a transaction, of its own,
// but the rules' statistics, which go into a run's tally when the caller keeps one.
class StoreConnection {
public:
  explicit StoreConnection(const std::string& path) : path_(&path) {}
  explicit StoreConnection(db::Connection& held) : held_(&held) {}
  StoreConnection(db::Connection& held, db::RuleRunStatistics& statistics)
      : held_(&held), statistics_(&statistics) {}

  Result<db::Connection*> get() {
    if (held_)
      return held_;
    if (!connection_) {
      KALVO_TRY(db::Connection opened, db::Connection::open(*path_));
      connection_.emplace(std::move(opened));
    }
    return &*connection_;
  }

  // One application of the rule in its statistics.
  Result<void> note_run_result(const std::string& rule_id, std::uint64_t processed,
                               const std::optional<std::string>& error) {
    if (statistics_) {
      statistics_->note(rule_id, processed, error);
      return {};
    }
    KALVO_TRY(db::Connection * connection, get());
    return db::record_rule_run_result(*connection, rule_id, processed, error);
  }

private:
  const std::string* path_ = nullptr;
  db::Connection* held_ = nullptr;
  db::RuleRunStatistics* statistics_ = nullptr;
  std::optional<db::Connection> connection_;
};

// The action being run, for the records its change leaves.
struct ActionRun {
  const records::MailRule& rule;
  const std::string& key;
};

using CacheStep = std::function<Result<void>(db::Connection&)>;

Result<void> record_success(db::Connection& connection, const records::MailAccount& account,
                            const records::CachedMessage& message, const ActionRun& run) {
  return db::record_rule_action_execution(connection, account.id, message.id, run.rule.id,
                                          run.rule.revision, run.key, std::string(kSuccess),
                                          std::nullopt);
}

// A change of mail by an action: where the server records its changes (records_pending_changes),
// recorded before its server step (pending_changes.h), then its cache step, its execution and the
// record's removal in one transaction, so that whatever ends the run between the server's answer and the cache leaves a record that the
// synchronisation's finisher completes from what the server shows.
Result<void> change_mail(MailBackend& backend, StoreConnection& store,
                         const records::MailAccount& account, const records::CachedMessage& message,
                         const ActionRun& run, db::PendingChange record,
                         const std::function<Result<void>()>& server, const CacheStep& complete) {
  KALVO_TRY(db::Connection * connection, store.get());
  std::optional<std::int64_t> record_id;
  if (backend.records_pending_changes(account)) {
    record.rule_id = run.rule.id;
    record.rule_revision = run.rule.revision;
    record.action_key = run.key;
    KALVO_TRY(record_id, db::record_pending_change(*connection, record));
  }
  if (auto done = server(); !done) {
    if (record_id && sync::failure_left_server_unchanged(done.error_kind()))
      (void)db::remove_pending_change(*connection, *record_id);
    return done;
  }
  KALVO_TRY(auto transaction, connection->begin(db::TransactionKind::immediate));
  if (complete)
    KALVO_CHECK(complete(*connection));
  KALVO_CHECK(record_success(*connection, account, message, run));
  if (record_id)
    KALVO_CHECK(db::remove_pending_change(*connection, *record_id));
  return transaction.commit();
}

db::PendingChange describe(const records::MailAccount& account,
                           const records::CachedMessage& message, const ActionState& state,
                           db::PendingChangeKind kind) {
  return sync::describe_pending_change(account, message, state.current_folder, kind);
}

// A move of the message, to the folder the executor answers.
Result<void> move_message(MailBackend& backend, StoreConnection& store,
                          const records::MailAccount& account,
                          const records::CachedMessage& message, const ActionRun& run,
                          ActionState& state, std::string target,
                          const std::function<Result<sync::MovedMessage>()>& server) {
  db::PendingChange record = describe(account, message, state, db::PendingChangeKind::move);
  record.target_folder = std::move(target);
  sync::MovedMessage moved;
  KALVO_CHECK(change_mail(
      backend, store, account, message, run, std::move(record),
      [&]() -> Result<void> {
        KALVO_TRY(moved, server());
        return {};
      },
      [&](db::Connection& connection) {
        // Where the server said the message went, so that the next change finds this copy.
        return db::update_message_folder(connection, account.id, message.id, moved.folder,
                                         moved.place);
      }));
  state.current_folder = std::move(moved.folder);
  return {};
}

// The forward, claimed right before it leaves: a claim still there at a later run means the
// run ended between the claim and the confirmation, and the forward is not sent again.
Result<void> forward_message(MailBackend& backend, StoreConnection& store,
                             const records::MailAccount& account,
                             const records::CachedMessage& message,
                             const records::RuleAction& action, const ActionRun& run,
                             const ActionState& state) {
  KALVO_TRY(db::Connection * connection, store.get());
  db::PendingChange claim = describe(account, message, state, db::PendingChangeKind::forward);
  claim.detail = common::trimmed(action.forwardTo.value_or(std::string{}));
  claim.rule_id = run.rule.id;
  claim.rule_revision = run.rule.revision;
  claim.action_key = run.key;
  std::optional<std::int64_t> claim_id;
  const SendClaim make_claim = [&]() -> Result<void> {
    KALVO_TRY(claim_id, db::record_pending_change(*connection, claim));
    return {};
  };
  if (auto sent = execute_forward_action(backend, account, message, action, make_claim); !sent) {
    // A send that failed is tried again by a later run, as before; only one whose answer timed
    // out (the server may have taken the message and not said so) keeps its claim, and is
    // reported instead of sent again.
    if (claim_id && sent.error_kind() != ErrorKind::timed_out)
      (void)db::remove_pending_change(*connection, *claim_id);
    return sent;
  }
  KALVO_TRY(auto transaction, connection->begin(db::TransactionKind::immediate));
  KALVO_CHECK(record_success(*connection, account, message, run));
  if (claim_id)
    KALVO_CHECK(db::remove_pending_change(*connection, *claim_id));
  return transaction.commit();
}

// The server step of one action, then its cache step. The action types are compared exactly.
Result<void> run_action(MailBackend& backend, StoreConnection& store,
                        const records::MailAccount& account, const records::CachedMessage& message,
                        const records::RuleAction& action, const ActionRun& run,
                        ActionState& state) {
  const std::string& type = action.actionType;
  if (type == "delete")
    return move_message(
        backend, store, account, message, run, state, std::string(kTrashFolder),
        [&] { return execute_delete_action(backend, account, message, state.current_folder); });
  if (type == "moveToFolder")
    return move_message(backend, store, account, message, run, state,
                        common::trimmed(action.targetRemoteId.value_or(std::string{})), [&] {
                          return execute_move_to_folder_action(backend, account, message, action,
                                                               state.current_folder);
                        });
  if (type == "copyToFolder") {
    db::PendingChange record = describe(account, message, state, db::PendingChangeKind::copy);
    record.target_folder = common::trimmed(action.targetRemoteId.value_or(std::string{}));
    return change_mail(backend, store, account, message, run, std::move(record),
                       [&] {
                         return execute_copy_to_folder_action(backend, account, message, action,
                                                              state.current_folder);
                       },
                       {});
  }
  if (type == "markAsRead" || type == "markImportant") {
    const bool read = type == "markAsRead";
    db::PendingChange record = describe(account, message, state, db::PendingChangeKind::flag);
    record.detail = read ? "\\Seen" : "\\Flagged";
    record.value = true;
    return change_mail(
        backend, store, account, message, run, std::move(record),
        [&] {
          return read ? execute_mark_as_read_action(backend, account, message, state.current_folder,
                                                    true)
                      : execute_mark_important_action(backend, account, message,
                                                      state.current_folder);
        },
        [&](db::Connection& connection) {
          return read ? db::update_message_read_flag(connection, account.id, message.id, true)
                      : db::update_message_important_flag(connection, account.id, message.id, true);
        });
  }
  if (type == "applyCategory") {
    std::string category = common::trimmed(action.category.value_or(std::string{}));
    if (category.empty())
      return make_missing_category_error();
    db::PendingChange record = describe(account, message, state, db::PendingChangeKind::category);
    record.detail = category;
    return change_mail(
        backend, store, account, message, run, std::move(record),
        [&] {
          return execute_apply_category_action(backend, account, message, state.current_folder,
                                               category);
        },
        [&](db::Connection& connection) {
          return db::update_message_category(connection, account.id, message.id, category);
        });
  }
  if (type == "forward")
    return forward_message(backend, store, account, message, action, run, state);
  return fail(ErrorKind::invalid_input,
              fmt::format("A ação \"{}\" não é compatível com esta versão.", type));
}

// The candidates of the account in their run order; a rule without an account is never one.
std::vector<records::MailRule> candidate_rules(const std::vector<records::MailRule>& rules,
                                               std::string_view account_id) {
  std::vector<records::MailRule> candidates;
  for (const records::MailRule& rule : rules) {
    if (rule.enabled && !rule.accountId.empty() && rule.accountId == account_id)
      candidates.push_back(rule);
  }
  records::sort_rules_by_order(candidates);
  return candidates;
}

// The records of a failed action, in order; the first write that fails ends them with its text.
Result<void> record_failure(StoreConnection& store, const records::MailAccount& account,
                            const records::CachedMessage& message, const records::MailRule& rule,
                            const std::string& key, const std::vector<std::string>& labels,
                            const std::string& compacted) {
  KALVO_TRY(db::Connection * connection, store.get());
  KALVO_CHECK(db::record_rule_action_execution(*connection, account.id, message.id, rule.id,
                                               rule.revision, key, std::string(kError), compacted));
  KALVO_CHECK(db::insert_rule_history_entry(*connection, rule.id, account.id, message.id,
                                            std::string(kError), labels, compacted));
  return store.note_run_result(rule.id, 0, compacted);
}

// What one application did. A failed action, once recorded, is kept apart from the errors, which
// are the store's: the callers decide whether it fails them.
struct Application {
  rules::RuleApplication counts;
  // The action's error behind the rule's name.
  std::optional<Error> failure;
};

// `locks` is null when the caller holds the message's lock already.
Result<Application> apply_rules(MailBackend& backend, RuleApplicationLocks* locks,
                                StoreConnection& store, const records::MailAccount& account,
                                const records::CachedMessage& message,
                                const std::vector<records::MailRule>& rules, bool force) {
  Application outcome;
  rules::RuleApplication& application = outcome.counts;
  if (account.id != message.accountId)
    return outcome;
  // Held until every rule of the message is applied and recorded: the history and execution
  // tests below are only sound while no other applier of the process acts on the message.
  std::optional<RuleApplicationLocks::Lock> held;
  if (locks != nullptr)
    held.emplace(locks->lock(account.id, message.id));
  const std::vector<records::MailRule> candidates = candidate_rules(rules, account.id);
  // Every rule sees the message as it came: changes made by earlier actions are not matched on.
  // The body's text is built only for a rule that reads it.
  const bool reads_body = std::ranges::any_of(candidates, rules::has_body_condition);
  const records::RulePreviewMessage preview = rules::build_rule_preview_message(
      account, message, reads_body ? rules::PreviewBody::stripped : rules::PreviewBody::left_out);
  rules::RuleMatchContext match(preview);
  ActionState state{.current_folder = message.folder};
  bool located = false;

  for (const records::MailRule& rule : candidates) {
    if (!rules::evaluate_rule_match(rule, match))
      continue;
    KALVO_TRY(db::Connection * connection, store.get());
    // Where the message lies is read again once it is held: it was read before, and a command
    // or another applier may have moved it since; the rules then act where it is now.
    if (!located) {
      KALVO_TRY(const std::optional<std::string> folder,
                db::get_cached_message_folder(*connection, account.id, message.id));
      if (folder)
        state.current_folder = *folder;
      located = true;
    }
    if (!force) {
      KALVO_TRY(const bool done,
                db::has_successful_rule_history(*connection, account.id, message.id, rule.id));
      if (done)
        continue;
    }
    ++application.matched_rules;
    std::vector<std::string> labels;
    std::vector<records::RuleAction> actions = rule.actions;
    records::sort_actions_by_order(actions);
    for (const records::RuleAction& action : actions) {
      const std::string key = rule_action_key(action);
      KALVO_TRY(const bool done, db::has_successful_rule_action(*connection, account.id, message.id,
                                                                rule.id, rule.revision, key));
      if (done)
        continue;
      if (action.actionType == "forward") {
        // A forward that may have left already is never sent again: an unconfirmed claim is
        // settled and reported in the history instead.
        KALVO_TRY(const bool unconfirmed,
                  db::has_rule_action_result(*connection, account.id, message.id, rule.id,
                                             rule.revision, key,
                                             std::string(sync::kUnconfirmedForward)));
        if (unconfirmed)
          continue;
        KALVO_TRY(const auto claim,
                  db::find_pending_rule_change(*connection, account.id, message.id, rule.id,
                                               rule.revision, key));
        if (claim) {
          KALVO_CHECK(sync::settle_unconfirmed_forward(*connection, *claim));
          continue;
        }
      }
      if (auto ran = run_action(backend, store, account, message, action, {rule, key}, state);
          !ran) {
        const Error failed = ran.take_error();
        const std::string compacted = compact_rule_error_text(failed.text);
        KALVO_CHECK(record_failure(store, account, message, rule, key, labels, compacted));
        outcome.failure = Error{fmt::format("Regra \"{}\": {}", rule.name, compacted), failed.kind};
        return outcome;
      }
      // Its "success" execution is written by run_action, with its cache step.
      labels.push_back(action.actionType);
      ++application.executed_actions;
    }
    KALVO_CHECK(db::insert_rule_history_entry(*connection, rule.id, account.id, message.id,
                                              std::string(kSuccess), labels, std::nullopt));
    KALVO_CHECK(store.note_run_result(rule.id, 1, std::nullopt));
    if (rule.stopProcessing)
      break;
  }
  return outcome;
}

// A failed action as the call's error.
Result<rules::RuleApplication> failure_as_error(Result<Application> applied) {
  if (!applied)
    return applied.take_error();
  if (applied->failure)
    return std::move(*applied->failure);
  return applied->counts;
}

// A failed action in the answer's `failure`.
Result<rules::RuleApplication> failure_in_answer(Result<Application> applied) {
  if (!applied)
    return applied.take_error();
  if (applied->failure)
    applied->counts.failure = std::move(applied->failure->text);
  return applied->counts;
}

} // namespace

Result<rules::RuleApplication>
apply_rules_to_message(MailBackend& backend, RuleApplicationLocks& locks,
                       const std::string& db_path, const records::MailAccount& account,
                       const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force) {
  StoreConnection store(db_path);
  return failure_as_error(apply_rules(backend, &locks, store, account, message, rules, force));
}

Result<rules::RuleApplication>
apply_rules_to_message(MailBackend& backend, RuleApplicationLocks& locks,
                       db::Connection& connection, const records::MailAccount& account,
                       const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force) {
  StoreConnection store(connection);
  return failure_as_error(apply_rules(backend, &locks, store, account, message, rules, force));
}

Result<rules::RuleApplication>
apply_rules_to_message(MailBackend& backend, const RuleApplicationLocks::Lock&,
                       db::Connection& connection, db::RuleRunStatistics& statistics,
                       const records::MailAccount& account, const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force) {
  StoreConnection store(connection, statistics);
  return failure_as_error(apply_rules(backend, nullptr, store, account, message, rules, force));
}

Result<rules::RuleApplication>
apply_rules_reporting_failure(MailBackend& backend, RuleApplicationLocks& locks,
                              const std::string& db_path, const records::MailAccount& account,
                              const records::CachedMessage& message,
                              const std::vector<records::MailRule>& rules, bool force) {
  StoreConnection store(db_path);
  return failure_in_answer(apply_rules(backend, &locks, store, account, message, rules, force));
}

Result<rules::RuleApplication>
apply_rules_to_synced_message(MailBackend& backend, RuleApplicationLocks& locks,
                              const std::string& db_path, const records::MailAccount& account,
                              const records::CachedMessage& message,
                              const std::vector<records::MailRule>& rules) {
  if (message.folder != "inbox" || rules.empty())
    return rules::RuleApplication{};
  return apply_rules_reporting_failure(backend, locks, db_path, account, message, rules, false);
}

std::string rule_action_key(const records::RuleAction& action) {
  if (!common::is_blank(action.id))
    return action.id;
  return fmt::format("{}:{}", action.order, action.actionType);
}

std::string compact_rule_error_text(std::string_view text) {
  std::string compacted;
  compacted.reserve(std::min(text.size(), kMaxErrorCharacters * 4));
  std::size_t characters = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size() && characters < kMaxErrorCharacters) {
    const std::size_t start = pos;
    const char32_t c = common::decode_utf8(text, pos);
    if (common::is_unicode_whitespace(c)) {
      pending_space = !compacted.empty();
      continue;
    }
    if (pending_space) {
      compacted += ' ';
      pending_space = false;
      if (++characters == kMaxErrorCharacters)
        break;
    }
    compacted.append(text.substr(start, pos - start));
    ++characters;
  }
  return compacted;
}

} // namespace kalvo::rule_actions
