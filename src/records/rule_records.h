/*
 * Describes mail rules as plain structs and maps their members to JSON keys. For each struct a
 * Record specialization pairs keys with member pointers and marks which keys must be present; the
 * functions declared by KALVO_RECORD_FUNCTIONS work on that type. A rule owns its conditions,
 * exceptions and actions by value, so copying a rule copies all of them. A new member needs an
 * entry in the field table as well, or JSON does not carry it.
 */
#pragma once

// A mail rule with its conditions, exceptions and actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/defaults.h"
#include "records/record.h"

namespace kalvo::records {

// One element of both MailRule::conditions and MailRule::exceptions, so a change here affects both
// lists.
struct RuleCondition {
  std::string field;
  // The trailing underscore is needed because `operator` is a C++ keyword; the field table below
  // restores the plain key.
  std::string operator_ = default_operator(); // JSON key "operator"
  std::string value;
  friend bool operator==(const RuleCondition&, const RuleCondition&) = default;
};

struct RuleAction {
  std::string id;
  // Sort key of sort_actions_by_order, lowest first, with ties going to the smaller id. Actions
  // (0, "b"), (-1, "z") and (0, "a") end up as "z", "a", "b".
  std::int32_t order = 0;
  std::string actionType;
  std::optional<std::string> targetFolderId; // also read from the key "targetFolder"
  // Like the other optional members, this keeps an absent value apart from an empty string.
  std::optional<std::string> targetRemoteId;
  std::optional<std::string> targetFolderName;
  std::optional<std::string> targetProvider;
  std::optional<std::string> targetFolderType;
  std::optional<std::string> targetFolderPath;
  std::optional<std::string> forwardTo;
  std::optional<std::string> category;
  friend bool operator==(const RuleAction&, const RuleAction&) = default;
};

struct MailRule {
  std::string id;
  std::string accountId;
  std::string name;
  bool enabled = true;
  // Sort key of sort_rules_by_order. The value need not be unique, as equal orders fall back to
  // comparing `id`.
  std::int32_t order = 0;
  std::string matchMode = default_match_mode();
  std::vector<RuleCondition> conditions;
  std::vector<RuleCondition> exceptions;
  std::vector<RuleAction> actions;
  bool stopProcessing = false;
  std::optional<std::string> lastRunAt;
  std::uint64_t processedCount = 0;
  std::optional<std::string> lastError;
  std::uint32_t revision = 1;
  // Compares the run statistics too, so two rules that differ only in `lastRunAt` or
  // `processedCount` are unequal. The lists compare in sequence: the same conditions in another
  // order also make the rules unequal.
  friend bool operator==(const MailRule&, const MailRule&) = default;
};

// Only "field" must be present, so {"field":"subject"} is enough for a condition.
template <> struct Record<RuleCondition> {
  static constexpr std::string_view name = "RuleCondition";
  static constexpr auto fields = Fields{
      required("field", &RuleCondition::field),
      defaulted("operator", &RuleCondition::operator_),
      defaulted("value", &RuleCondition::value),
  };
};

// "actionType" is the one key an action cannot omit. "targetFolder" is a second name for
// "targetFolderId" and fills the same member.
template <> struct Record<RuleAction> {
  static constexpr std::string_view name = "RuleAction";
  static constexpr auto fields = Fields{
      defaulted("id", &RuleAction::id),
      defaulted("order", &RuleAction::order),
      required("actionType", &RuleAction::actionType),
      defaulted("targetFolderId", &RuleAction::targetFolderId, "targetFolder"),
      defaulted("targetRemoteId", &RuleAction::targetRemoteId),
      defaulted("targetFolderName", &RuleAction::targetFolderName),
      defaulted("targetProvider", &RuleAction::targetProvider),
      defaulted("targetFolderType", &RuleAction::targetFolderType),
      defaulted("targetFolderPath", &RuleAction::targetFolderPath),
      defaulted("forwardTo", &RuleAction::forwardTo),
      defaulted("category", &RuleAction::category),
  };
};

// Needs "id" and "name"; the other keys may be missing. The nested lists rely on the two
// specializations above, and C++ requires a specialization to be declared before its first use.
template <> struct Record<MailRule> {
  static constexpr std::string_view name = "MailRule";
  static constexpr auto fields = Fields{
      required("id", &MailRule::id),
      defaulted("accountId", &MailRule::accountId),
      required("name", &MailRule::name),
      defaulted("enabled", &MailRule::enabled),
      defaulted("order", &MailRule::order),
      defaulted("matchMode", &MailRule::matchMode),
      defaulted("conditions", &MailRule::conditions),
      defaulted("exceptions", &MailRule::exceptions),
      defaulted("actions", &MailRule::actions),
      defaulted("stopProcessing", &MailRule::stopProcessing),
      defaulted("lastRunAt", &MailRule::lastRunAt),
      defaulted("processedCount", &MailRule::processedCount),
      defaulted("lastError", &MailRule::lastError),
      defaulted("revision", &MailRule::revision),
  };
};

// read_rule_condition, read_rule_condition_object, read_rule_condition_array,
// read_rule_condition_value, read_list_of_rule_condition, read_list_of_rule_condition_value,
// match_rule_condition_field, write_rule_condition, write_rule_condition_pretty
KALVO_RECORD_FUNCTIONS(rule_condition, RuleCondition);

// read_rule_action, read_rule_action_object, read_rule_action_array, read_rule_action_value,
// read_list_of_rule_action, read_list_of_rule_action_value, match_rule_action_field,
// write_rule_action, write_rule_action_pretty
KALVO_RECORD_FUNCTIONS(rule_action, RuleAction);

// read_mail_rule, read_mail_rule_object, read_mail_rule_array, read_mail_rule_value,
// read_list_of_mail_rule, read_list_of_mail_rule_value, match_mail_rule_field, write_mail_rule,
// write_mail_rule_pretty
KALVO_RECORD_FUNCTIONS(mail_rule, MailRule);

// The compact JSON array of a rule set, as a backup row keeps it.
void write_mail_rule_list(std::string& out, const std::vector<MailRule>& rules);

} // namespace kalvo::records
