#include "modules/rule_actions/apply_rules.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/message_queries.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/rule_executors.h"
#include "modules/rules/rule_matching.h"
#include "records/rule_order.h"

namespace kalvo::rule_actions {
namespace {

constexpr std::size_t kMaxErrorCharacters = 500;
constexpr std::string_view kSuccess = "success";
constexpr std::string_view kError = "error";

// Where the message lies as the actions of this call move it from rule to rule.
struct ActionState {
  std::string current_folder;
};

// The one connection of a call's records: the caller's, or one opened when the first record
// is needed (a message that no rule matches opens none); a connection per record would cost a
// run more than its server steps. Each record is still a statement, or a transaction, of its own.
class StoreConnection {
public:
  explicit StoreConnection(const std::string& path) : path_(&path) {}
  explicit StoreConnection(db::Connection& held) : held_(&held) {}

  Result<db::Connection*> get() {
    if (held_)
      return held_;
    if (!connection_) {
      KALVO_TRY(db::Connection opened, db::Connection::open(*path_));
      connection_.emplace(std::move(opened));
    }
    return &*connection_;
  }

private:
  const std::string* path_ = nullptr;
  db::Connection* held_ = nullptr;
  std::optional<db::Connection> connection_;
};

// The server step of one action, then its cache step. The action types are compared exactly.
Result<void> run_action(MailBackend& backend, StoreConnection& store,
                        const records::MailAccount& account, const records::CachedMessage& message,
                        const records::RuleAction& action, ActionState& state) {
  const std::string& type = action.actionType;
  if (type == "delete") {
    KALVO_TRY(std::string folder,
              execute_delete_action(backend, account, message, state.current_folder));
    KALVO_TRY(db::Connection * connection, store.get());
    KALVO_CHECK(db::update_message_folder(*connection, account.id, message.id, folder));
    state.current_folder = std::move(folder);
    return {};
  }
  if (type == "moveToFolder") {
    KALVO_TRY(std::string folder, execute_move_to_folder_action(backend, account, message, action,
                                                                state.current_folder));
    KALVO_TRY(db::Connection * connection, store.get());
    KALVO_CHECK(db::update_message_folder(*connection, account.id, message.id, folder));
    state.current_folder = std::move(folder);
    return {};
  }
  if (type == "copyToFolder")
    return execute_copy_to_folder_action(backend, account, message, action, state.current_folder);
  if (type == "markAsRead") {
    KALVO_CHECK(execute_mark_as_read_action(backend, account, message, state.current_folder, true));
    KALVO_TRY(db::Connection * connection, store.get());
    return db::update_message_read_flag(*connection, account.id, message.id, true);
  }
  if (type == "markImportant") {
    KALVO_CHECK(execute_mark_important_action(backend, account, message, state.current_folder));
    KALVO_TRY(db::Connection * connection, store.get());
    return db::update_message_important_flag(*connection, account.id, message.id, true);
  }
  if (type == "applyCategory") {
    std::string category = common::trimmed(action.category.value_or(std::string{}));
    if (category.empty())
      return make_missing_category_error();
    KALVO_CHECK(
        execute_apply_category_action(backend, account, message, state.current_folder, category));
    KALVO_TRY(db::Connection * connection, store.get());
    return db::update_message_category(*connection, account.id, message.id, std::move(category));
  }
  if (type == "forward")
    return execute_forward_action(backend, account, message, action);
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
  return db::record_rule_run_result(*connection, rule.id, 0, compacted);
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
  // Every rule sees the message as it came: changes made by earlier actions are not matched on.
  const records::RulePreviewMessage preview = rules::build_rule_preview_message(account, message);
  rules::RuleMatchContext match(preview);
  ActionState state{.current_folder = message.folder};
  bool located = false;

  for (const records::MailRule& rule : candidate_rules(rules, account.id)) {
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
      if (auto ran = run_action(backend, store, account, message, action, state); !ran) {
        const Error failed = ran.take_error();
        const std::string compacted = compact_rule_error_text(failed.text);
        KALVO_CHECK(record_failure(store, account, message, rule, key, labels, compacted));
        outcome.failure = Error{fmt::format("Regra \"{}\": {}", rule.name, compacted), failed.kind};
        return outcome;
      }
      KALVO_CHECK(db::record_rule_action_execution(*connection, account.id, message.id, rule.id,
                                                   rule.revision, key, std::string(kSuccess),
                                                   std::nullopt));
      labels.push_back(action.actionType);
      ++application.executed_actions;
    }
    KALVO_CHECK(db::insert_rule_history_entry(*connection, rule.id, account.id, message.id,
                                              std::string(kSuccess), labels, std::nullopt));
    KALVO_CHECK(db::record_rule_run_result(*connection, rule.id, 1, std::nullopt));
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
                       db::Connection& connection, const records::MailAccount& account,
                       const records::CachedMessage& message,
                       const std::vector<records::MailRule>& rules, bool force) {
  StoreConnection store(connection);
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
