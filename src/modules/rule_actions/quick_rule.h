#pragma once

// A rule made in one step from a sender: move that sender's mail of one account to one verified
// folder. Repeating the request (the same idempotency key), or asking for what an existing rule
// already does, creates nothing and hands back that rule.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/uuid.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/settings/context.h"
#include "records/quick_rule_records.h"
#include "records/rule_records.h"
#include "records/rule_results.h"

namespace kalvo::rule_actions {

inline constexpr const char* kQuickRuleAccountMissingText = "A conta da regra não existe.";
inline constexpr const char* kQuickRuleAccountDisabledText =
    "A conta selecionada não está conectada.";
inline constexpr const char* kQuickRuleInvalidSenderText = "O remetente da regra é inválido.";
inline constexpr const char* kQuickRuleExistsText = "Esta regra já existe";

// The first condition whose field is exactly "from", or nullptr.
const records::RuleCondition*
find_from_condition(const std::vector<records::RuleCondition>& conditions);
// The first action whose actionType is exactly "moveToFolder", or nullptr.
const records::RuleAction*
find_move_to_folder_action(const std::vector<records::RuleAction>& actions);

// The sender as the rule compares it: the matcher's normal form of an address value.
std::string normalize_quick_rule_sender(std::string_view sender);

// Command create_quick_rule. The account must exist and be enabled, the sender must be an
// address, and the destination is proved on the server (validate_rule_destination) before
// anything is stored. The rule store then creates the rule, or links the request to the rule an
// earlier identical or equivalent request made. Only a created rule is copied into "config.json"
// (through update_app_config, after the server contact); when that save fails the rule is
// deleted again. `new_id` makes the rule's and its action's ids.
Result<records::QuickRuleResult> create_quick_rule(const settings::Context& context,
                                                   MailBackend& backend,
                                                   const records::CreateQuickRuleRequest& request,
                                                   const common::UuidSource& new_id);
Result<records::QuickRuleResult> create_quick_rule(const settings::Context& context,
                                                   MailBackend& backend,
                                                   const records::CreateQuickRuleRequest& request);

} // namespace kalvo::rule_actions
