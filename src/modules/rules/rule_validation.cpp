/*
 * Brings a list of mail rules into one canonical shape and reports the first fault found in a
 * list. Normalisation sorts the list, then takes one rule at a time: number, account, actions, and
 * last the folder destinations, which depend on the account found before. Validation repairs
 * nothing, so a rule that needs mending has to be normalised first. A rule disabled for a lost
 * destination can then pass, while one whose account is still unknown fails.
 */
#include "modules/rules/rule_validation.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "common/text.h"
#include "records/rule_order.h"

namespace kalvo::rules {
namespace {

using records::MailAccount;
using records::MailRule;
using records::RuleAction;

constexpr std::string_view kAccountLost = "Selecione novamente a conta desta regra migrada.";
constexpr std::string_view kDestinationLost = "Selecione novamente a pasta de destino";

bool is_folder_action(const RuleAction& action) {
  return action.actionType == "moveToFolder" || action.actionType == "copyToFolder";
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || common::is_blank(*text);
}

// Ids are compared exactly and the first match is returned. The pointer refers into `accounts`, so
// it holds only while that vector is unchanged.
const MailAccount* find_account(const std::vector<MailAccount>& accounts, const std::string& id) {
  const auto it = std::ranges::find(accounts, id, &MailAccount::id);
  return it == accounts.end() ? nullptr : &*it;
}

// The shapes of Gmail label ids. Any other folder id of a Google account (a folder name such as
// "inbox") is not a label the Gmail API would accept, so it cannot stand for the destination.
bool is_gmail_label_id(std::string_view id) {
  static constexpr std::array<std::string_view, 7> kSystemLabels = {
      "INBOX", "SENT", "SPAM", "DRAFT", "TRASH", "IMPORTANT", "archive"};
  return std::ranges::find(kSystemLabels, id) != kSystemLabels.end() || id.starts_with("Label_");
}

// Returns false when the action's destination cannot be resolved.
bool resolve_destination(RuleAction& action, const MailAccount* account) {
  // The folder id is tried only when no remote id is present and the account is known, since the
  // account decides which texts are acceptable. For an account without Google OAuth, "
  // Projetos/2024 " becomes the remote id "Projetos/2024".
  if (!action.targetRemoteId && account && action.targetFolderId) {
    const std::string_view folder = common::trim(*action.targetFolderId);
    if (!folder.empty() &&
        (!records::is_google_oauth_account(*account) || is_gmail_label_id(folder)))
      action.targetRemoteId = std::string(folder);
  }
  // A usable remote id overrides the folder id: " Label_9 " stays as it is, and the folder id
  // becomes "Label_9". One that is present but blank is dropped below without trying the folder
  // id.
  if (!is_blank(action.targetRemoteId)) {
    action.targetFolderId = common::trimmed(*action.targetRemoteId);
    return true;
  }
  action.targetRemoteId.reset();
  return false;
}

void normalize_rule(MailRule& rule, std::int32_t index, const std::vector<MailAccount>& accounts,
                    const common::UuidSource& new_id) {
  rule.order = index;
  if (rule.revision == 0)
    rule.revision = 1;
  // Matching accepts "any" in any ASCII case, so the stored form keeps that meaning.
  rule.matchMode = common::ascii_iequals(rule.matchMode, "any") ? "any" : "all";

  const MailAccount* account = find_account(accounts, rule.accountId);
  // A sole account replaces an empty or unknown id without ambiguity. With none or several, the
  // rule is switched off and `account` stays null for the destinations below.
  if (!account && accounts.size() == 1) {
    account = &accounts.front();
    rule.accountId = account->id;
  } else if (!account) {
    rule.enabled = false;
    rule.lastError = std::string(kAccountLost);
  }

  // Sorting precedes the filling of blank ids because ties are broken by id: a new id must not
  // influence the order, and new ids are drawn in final action order.
  records::sort_actions_by_order(rule.actions);
  std::int32_t position = 0;
  for (RuleAction& action : rule.actions) {
    action.order = position++;
    if (common::is_blank(action.id))
      action.id = new_id();
  }

  // There is no early exit: after one lost destination the later actions are still resolved. This
  // message overwrites the one for a lost account.
  for (RuleAction& action : rule.actions) {
    if (is_folder_action(action) && !resolve_destination(action, account)) {
      rule.enabled = false;
      rule.lastError = std::string(kDestinationLost);
    }
  }
}

std::string quoted_message(std::string_view before, const std::string& name,
                           std::string_view after) {
  std::string message(before);
  message += '"';
  message += name;
  message += '"';
  message += after;
  return message;
}

// The order of the tests decides which message is returned, and one action is tested in full
// before the next. Exceptions are not tested.
Result<void> validate_rule(const MailRule& rule, const std::vector<MailAccount>& accounts) {
  if (common::is_blank(rule.name))
    return fail("Informe o nome de todas as regras.");
  if (!find_account(accounts, rule.accountId))
    return fail(quoted_message("A conta da regra ", rule.name, " não existe."));
  if (rule.conditions.empty())
    return fail(quoted_message("Adicione pelo menos uma condição à regra ", rule.name, "."));
  if (rule.actions.empty())
    return fail(quoted_message("Adicione pelo menos uma ação à regra ", rule.name, "."));
  for (const auto& condition : rule.conditions) {
    if (common::is_blank(condition.field) || common::is_blank(condition.operator_) ||
        common::is_blank(condition.value))
      return fail(quoted_message("Complete todas as condições da regra ", rule.name, "."));
  }
  for (const RuleAction& action : rule.actions) {
    if (common::is_blank(action.actionType))
      return fail(quoted_message("Complete todas as ações da regra ", rule.name, "."));
    // A disabled rule may wait for its destination to be chosen again.
    if (is_folder_action(action) && rule.enabled && is_blank(action.targetRemoteId))
      return fail(
          quoted_message("Selecione novamente a pasta de destino da regra ", rule.name, "."));
    // Unlike the folder test, this test and the category test apply to disabled rules too.
    if (action.actionType == "forward" && is_blank(action.forwardTo))
      return fail(
          quoted_message("Informe o destinatário do encaminhamento da regra ", rule.name, "."));
    if (action.actionType == "applyCategory" && is_blank(action.category))
      return fail(quoted_message("Informe a categoria da regra ", rule.name, "."));
  }
  return {};
}

} // namespace

std::vector<MailRule> normalize_mail_rules(std::vector<MailRule> rules,
                                           const std::vector<MailAccount>& accounts,
                                           const common::UuidSource& new_id) {
  records::sort_rules_by_order(rules);
  std::int32_t index = 0;
  for (MailRule& rule : rules)
    normalize_rule(rule, index++, accounts, new_id);
  return rules;
}

std::vector<MailRule> normalize_mail_rules(std::vector<MailRule> rules,
                                           const std::vector<MailAccount>& accounts) {
  return normalize_mail_rules(std::move(rules), accounts, common::new_uuid_v4);
}

Result<void> validate_mail_rules(const std::vector<MailRule>& rules,
                                 const std::vector<MailAccount>& accounts) {
  // The views point into `rules`, which outlives the set and is not modified here.
  std::unordered_set<std::string_view> seen;
  seen.reserve(rules.size());
  for (const MailRule& rule : rules) {
    // A repeated id is reported ahead of the rule's own faults, but after the faults of earlier
    // rules.
    if (!seen.insert(rule.id).second)
      return fail("Existem regras duplicadas com o mesmo identificador.");
    KALVO_CHECK(validate_rule(rule, accounts));
  }
  return {};
}

} // namespace kalvo::rules
