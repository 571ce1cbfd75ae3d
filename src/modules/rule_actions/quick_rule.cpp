/*
 * Creates one rule that moves a sender's mail to a folder, and keeps the rule database and the
 * configuration file in step. The request is checked against the configuration first, then its
 * destination against the mail server, and only then is anything stored. The database decides
 * whether a new rule is made or an existing one returned. Only a new rule leads to a write of the
 * configuration, and if that write fails the rule is deleted from the database again.
 */
#include "modules/rule_actions/quick_rule.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/rule_creation.h"
#include "modules/db/rule_history.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rules/rule_matching.h"
#include "modules/rules/rule_validation.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"

namespace kalvo::rule_actions {
namespace {

// Stands between the parts of the equivalence key, so that "ab" with "c" and "a" with "bc" do not
// run together into the same key.
constexpr char kKeySeparator = '\x1F';

// A sender that is only at signs would make a "from contains" condition that every address
// meets, so it is no sender at all.
bool is_usable_sender(std::string_view sender) {
  // Text without an at sign fails the first test and "@@" the second. A bare domain such as
  // "@example.com" passes both, so a rule can cover a whole domain.
  return sender.find('@') != std::string_view::npos &&
         sender.find_first_not_of('@') != std::string_view::npos;
}

// The remote id of a move action: targetRemoteId trimmed, else targetFolderId trimmed.
std::string move_remote_id(const records::RuleAction& action) {
  // A remote id of nothing but spaces counts as absent and falls through to the folder id; with
  // neither, the result is empty.
  if (action.targetRemoteId) {
    std::string remote = common::trimmed(*action.targetRemoteId);
    if (!remote.empty())
      return remote;
  }
  return action.targetFolderId ? common::trimmed(*action.targetFolderId) : std::string();
}

// The first rule of the account that already moves this sender's mail to this folder; its
// enabled flag, other conditions and other actions do not matter.
const records::MailRule* find_equivalent_rule(const std::vector<records::MailRule>& rules,
                                              const std::string& account_id,
                                              const std::string& sender,
                                              const std::string& remote_id) {
  for (const records::MailRule& rule : rules) {
    if (rule.accountId != account_id)
      continue;
    // The stored value is normalized here, while `sender` must already be. The condition's
    // operator is not looked at, so "equals" matches as well as "contains".
    const bool same_sender = std::ranges::any_of(rule.conditions, [&](const auto& condition) {
      return condition.field == "from" && normalize_quick_rule_sender(condition.value) == sender;
    });
    const bool same_folder = std::ranges::any_of(rule.actions, [&](const auto& action) {
      return action.actionType == "moveToFolder" && move_remote_id(action) == remote_id;
    });
    if (same_sender && same_folder)
      return &rule;
  }
  return nullptr;
}

records::MailRule build_quick_rule(const records::MailAccount& account, std::string name,
                                   const std::string& sender,
                                   const records::RuleDestination& destination, std::int32_t order,
                                   const common::UuidSource& new_id) {
  records::MailRule rule;
  // The rule takes its id first and the move action second; a source with a fixed sequence depends
  // on this order.
  rule.id = new_id();
  records::RuleAction move;
  move.id = new_id();
  move.order = 0;
  move.actionType = "moveToFolder";
  write_destination_to_action(destination, move);

  rule.accountId = account.id;
  rule.name = std::move(name);
  rule.enabled = true;
  rule.order = order;
  rule.matchMode = "all";
  rule.conditions = {{"from", "contains", sender}};
  rule.actions = {std::move(move)};
  rule.stopProcessing = false;
  rule.processedCount = 0;
  rule.revision = 1;
  return rule;
}

// Reads the stored rule, not the request, so the message names what was really saved. The fallback
// words keep the sentence whole if a part is absent.
std::string success_message(const records::MailRule& rule) {
  const records::RuleCondition* from = find_from_condition(rule.conditions);
  const records::RuleAction* move = find_move_to_folder_action(rule.actions);
  const std::string sender = from ? from->value : "o remetente";
  const std::string folder =
      move && move->targetFolderName ? *move->targetFolderName : "a pasta selecionada";
  return fmt::format("Regra criada para {} e movendo para {}.", sender, folder);
}

} // namespace

const records::RuleCondition*
find_from_condition(const std::vector<records::RuleCondition>& conditions) {
  // The result points into the caller's vector and is valid only as long as that vector is
  // unchanged.
  const auto found = std::ranges::find(conditions, "from", &records::RuleCondition::field);
  return found == conditions.end() ? nullptr : &*found;
}

const records::RuleAction*
find_move_to_folder_action(const std::vector<records::RuleAction>& actions) {
  const auto found = std::ranges::find(actions, "moveToFolder", &records::RuleAction::actionType);
  return found == actions.end() ? nullptr : &*found;
}

std::string normalize_quick_rule_sender(std::string_view sender) {
  return rules::normalize_address_value(sender);
}

Result<records::QuickRuleResult> create_quick_rule(const settings::Context& context,
                                                   MailBackend& backend,
                                                   const records::CreateQuickRuleRequest& request,
                                                   const common::UuidSource& new_id) {
  KALVO_TRY(auto config, settings::load_app_config(context));
  const auto account =
      std::ranges::find(config.accounts, request.accountId, &records::MailAccount::id);
  if (account == config.accounts.end())
    return fail(ErrorKind::not_found, kQuickRuleAccountMissingText);
  if (!account->enabled)
    return fail(ErrorKind::invalid_input, kQuickRuleAccountDisabledText);
  // Everything below uses this normal form, so different spellings of one address lead to the same
  // rule and the same key.
  const std::string sender = normalize_quick_rule_sender(request.sender);
  if (!is_usable_sender(sender))
    return fail(ErrorKind::invalid_input, kQuickRuleInvalidSenderText);

  // Comes after the checks that need no server, so a request with a bad account or sender fails
  // without contacting it.
  KALVO_TRY(const auto destination,
            validate_rule_destination(backend, *account, request.destination));
  // A blank name is replaced by a default built from the normalized sender.
  std::string name = common::trimmed(request.ruleName);
  if (name.empty())
    name = "Mover e-mails de " + sender;

  const records::MailRule* equivalent =
      find_equivalent_rule(config.rules, account->id, sender, destination.remoteId);
  // The key is the account id, the sender, "moveToFolder" and the remote id, in that order. It
  // leaves out the rule's name, so the same move under another name has the same key.
  std::string equivalence_key = account->id;
  for (std::string_view part : {std::string_view(sender), std::string_view("moveToFolder"),
                                std::string_view(destination.remoteId)}) {
    equivalence_key += kKeySeparator;
    equivalence_key += part;
  }
  // More than 2^31 rules never fit in "config.json"; the bound only keeps the cast defined.
  const auto order = static_cast<std::int32_t>(
      std::min<std::size_t>(config.rules.size(), std::numeric_limits<std::int32_t>::max()));
  // The order is the number of rules in the loaded configuration: with three rules there, the new
  // one gets 3.
  const records::MailRule rule =
      build_quick_rule(*account, std::move(name), sender, destination, order, new_id);
  // The rule is validated alone and before the database is touched, so a rejected one leaves
  // nothing to undo.
  KALVO_CHECK(rules::validate_mail_rules({rule}, config.accounts));

  const std::string db = settings::resolve_cache_database_path(context.environment).string();
  // `equivalent` points into config.rules, which is replaced further down, so only the copied id
  // is used from here on.
  const std::optional<std::string> equivalent_id =
      equivalent ? std::optional<std::string>(equivalent->id) : std::nullopt;
  const std::string account_id = account->id;
  KALVO_TRY(auto creation,
            db::create_mail_rule_idempotently(db, rule, request.idempotencyKey, equivalence_key,
                                              equivalent_id, account_id, destination.remoteId));
  // Loaded whether or not a rule was created, so the returned configuration shows the database's
  // rules even when no file is written.
  KALVO_TRY(config.rules, db::load_mail_rules(db));

  if (creation.created) {
    // Only the rules are replaced in the configuration handed to the callback; its other settings
    // stay as they are.
    auto saved = settings::update_app_config(context, [&](records::AppConfig& latest) {
      latest.rules = config.rules;
      return Result<void>{};
    });
    if (!saved) {
      const std::string error = saved.error();
      // Undoes the creation, so that the database does not keep a rule the configuration lacks. If
      // this fails too, both errors are reported, because the rule may still be stored.
      auto deleted = db::delete_mail_rule(db, creation.rule.id);
      if (!deleted)
        return fail(ErrorKind::storage,
                    fmt::format("A criação da regra falhou e a reversão também falhou: {}. {}",
                                error, deleted.error()));
      return fail(ErrorKind::storage,
                  fmt::format("A criação da regra foi revertida porque a configuração não pôde "
                              "ser salva: {}",
                              error));
    }
    // The configuration that was saved takes the place of the one loaded at the start, so the
    // caller receives what the file now holds.
    config = std::move(saved).value();
  }

  // Must be built before creation.rule is moved into the result below, since the success text
  // reads its conditions and actions.
  std::string message = creation.created ? success_message(creation.rule) : kQuickRuleExistsText;
  return records::QuickRuleResult{
      .config = std::move(config),
      .rule = std::move(creation.rule),
      .created = creation.created,
      .message = std::move(message),
  };
}

Result<records::QuickRuleResult> create_quick_rule(const settings::Context& context,
                                                   MailBackend& backend,
                                                   const records::CreateQuickRuleRequest& request) {
  // Uses random ids; the longer overload lets the caller supply the source.
  return create_quick_rule(context, backend, request, common::new_uuid_v4);
}

} // namespace kalvo::rule_actions
