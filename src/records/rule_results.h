#pragma once

// What the rule engine reports back: the payload of "rule-run-progress", the results of the rule
// commands and the items of their list replies. All are only written, in the compact form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/config_records.h"
#include "records/record.h"
#include "records/rule_records.h"

namespace kalvo::records {

// Emitted after each processed candidate of a run.
struct RuleRunProgress {
  std::string runId;
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t matched = 0;
  std::uint64_t errors = 0; // a count here, unlike RuleRunResult::errors
  friend bool operator==(const RuleRunProgress&, const RuleRunProgress&) = default;
};

// `run_rules_now`.
struct RuleRunResult {
  std::string runId;
  std::uint64_t candidateCount = 0;
  std::uint64_t processedCount = 0;
  std::uint64_t matchedCount = 0;
  std::uint64_t actionCount = 0;
  std::uint64_t errorCount = 0;
  bool cancelled = false;
  std::vector<std::string> errors; // the texts of the first 20 failures
  // "config.json" as the run left it (the run statistics of the rules, the account's unread
  // counts); absent when it could not be saved.
  std::optional<AppConfig> config;
  friend bool operator==(const RuleRunResult&, const RuleRunResult&) = default;
};

// `preview_rule_run`.
struct RuleRunPreview {
  std::string runId;
  std::uint64_t candidateCount = 0;
  std::uint64_t matchingCount = 0;
  std::uint64_t destructiveCount = 0;
  bool capped = false;
  friend bool operator==(const RuleRunPreview&, const RuleRunPreview&) = default;
};

// An item of `apply_rules_preview`.
struct RulePreviewMatch {
  std::string ruleId;
  std::string ruleName;
  std::vector<RuleAction> actions;
  friend bool operator==(const RulePreviewMatch&, const RulePreviewMatch&) = default;
};

// An item of `list_rule_history`: one row of the rule history.
struct RuleHistoryEntry {
  std::int64_t id = 0;
  std::string ruleId;
  std::string accountId;
  std::string messageId;
  std::string executedAt;
  std::string result; // "success" or "error"
  std::vector<std::string> actions;
  std::optional<std::string> error;
  friend bool operator==(const RuleHistoryEntry&, const RuleHistoryEntry&) = default;
};

// `create_quick_rule`.
struct QuickRuleResult {
  AppConfig config;
  MailRule rule;
  bool created = false;
  std::string message;
  friend bool operator==(const QuickRuleResult&, const QuickRuleResult&) = default;
};

// A folder or label of an account's server that a rule can target.
struct RuleFolderOption {
  std::string accountId;
  std::string folderId;
  std::string remoteId;
  std::string name;
  std::string path;
  std::string provider;
  std::string kind;
  friend bool operator==(const RuleFolderOption&, const RuleFolderOption&) = default;
};

// `reconcile_rule_destinations`.
struct RuleDestinationsResult {
  AppConfig config;
  std::vector<RuleFolderOption> folders;
  friend bool operator==(const RuleDestinationsResult&, const RuleDestinationsResult&) = default;
};

// Results are only written: their fields are marked `defaulted` because presence matters only to
// readers.
template <> struct Record<RuleRunProgress> {
  static constexpr std::string_view name = "RuleRunProgress";
  static constexpr auto fields = Fields{
      defaulted("runId", &RuleRunProgress::runId),
      defaulted("processed", &RuleRunProgress::processed),
      defaulted("total", &RuleRunProgress::total),
      defaulted("matched", &RuleRunProgress::matched),
      defaulted("errors", &RuleRunProgress::errors),
  };
};

template <> struct Record<RuleRunResult> {
  static constexpr std::string_view name = "RuleRunResult";
  static constexpr auto fields = Fields{
      defaulted("runId", &RuleRunResult::runId),
      defaulted("candidateCount", &RuleRunResult::candidateCount),
      defaulted("processedCount", &RuleRunResult::processedCount),
      defaulted("matchedCount", &RuleRunResult::matchedCount),
      defaulted("actionCount", &RuleRunResult::actionCount),
      defaulted("errorCount", &RuleRunResult::errorCount),
      defaulted("cancelled", &RuleRunResult::cancelled),
      defaulted("errors", &RuleRunResult::errors),
      optional("config", &RuleRunResult::config),
  };
};

template <> struct Record<RuleRunPreview> {
  static constexpr std::string_view name = "RuleRunPreview";
  static constexpr auto fields = Fields{
      defaulted("runId", &RuleRunPreview::runId),
      defaulted("candidateCount", &RuleRunPreview::candidateCount),
      defaulted("matchingCount", &RuleRunPreview::matchingCount),
      defaulted("destructiveCount", &RuleRunPreview::destructiveCount),
      defaulted("capped", &RuleRunPreview::capped),
  };
};

template <> struct Record<RulePreviewMatch> {
  static constexpr std::string_view name = "RulePreviewMatch";
  static constexpr auto fields = Fields{
      defaulted("ruleId", &RulePreviewMatch::ruleId),
      defaulted("ruleName", &RulePreviewMatch::ruleName),
      defaulted("actions", &RulePreviewMatch::actions),
  };
};

template <> struct Record<RuleHistoryEntry> {
  static constexpr std::string_view name = "RuleHistoryEntry";
  static constexpr auto fields = Fields{
      defaulted("id", &RuleHistoryEntry::id),
      defaulted("ruleId", &RuleHistoryEntry::ruleId),
      defaulted("accountId", &RuleHistoryEntry::accountId),
      defaulted("messageId", &RuleHistoryEntry::messageId),
      defaulted("executedAt", &RuleHistoryEntry::executedAt),
      defaulted("result", &RuleHistoryEntry::result),
      defaulted("actions", &RuleHistoryEntry::actions),
      defaulted("error", &RuleHistoryEntry::error),
  };
};

template <> struct Record<QuickRuleResult> {
  static constexpr std::string_view name = "QuickRuleResult";
  static constexpr auto fields = Fields{
      defaulted("config", &QuickRuleResult::config),
      defaulted("rule", &QuickRuleResult::rule),
      defaulted("created", &QuickRuleResult::created),
      defaulted("message", &QuickRuleResult::message),
  };
};

template <> struct Record<RuleFolderOption> {
  static constexpr std::string_view name = "RuleFolderOption";
  static constexpr auto fields = Fields{
      defaulted("accountId", &RuleFolderOption::accountId),
      defaulted("folderId", &RuleFolderOption::folderId),
      defaulted("remoteId", &RuleFolderOption::remoteId),
      defaulted("name", &RuleFolderOption::name),
      defaulted("path", &RuleFolderOption::path),
      defaulted("provider", &RuleFolderOption::provider),
      defaulted("kind", &RuleFolderOption::kind),
  };
};

template <> struct Record<RuleDestinationsResult> {
  static constexpr std::string_view name = "RuleDestinationsResult";
  static constexpr auto fields = Fields{
      defaulted("config", &RuleDestinationsResult::config),
      defaulted("folders", &RuleDestinationsResult::folders),
  };
};

// write_rule_run_progress
KALVO_RESULT_WRITERS(rule_run_progress, RuleRunProgress);
// write_rule_run_result
KALVO_RESULT_WRITERS(rule_run_result, RuleRunResult);
// write_rule_run_preview
KALVO_RESULT_WRITERS(rule_run_preview, RuleRunPreview);
// write_rule_preview_match
KALVO_RESULT_WRITERS(rule_preview_match, RulePreviewMatch);
// write_rule_history_entry
KALVO_RESULT_WRITERS(rule_history_entry, RuleHistoryEntry);
// write_quick_rule_result
KALVO_RESULT_WRITERS(quick_rule_result, QuickRuleResult);
// write_rule_folder_option
KALVO_RESULT_WRITERS(rule_folder_option, RuleFolderOption);
// write_rule_destinations_result
KALVO_RESULT_WRITERS(rule_destinations_result, RuleDestinationsResult);

// The list replies of `apply_rules_preview`, `list_rule_history` and `list_rule_folders`: compact
// JSON arrays, "[]" when empty.
void write_rule_preview_match_list(std::string& out, const std::vector<RulePreviewMatch>& items);
std::string write_rule_preview_match_list(const std::vector<RulePreviewMatch>& items);
void write_rule_history_entry_list(std::string& out, const std::vector<RuleHistoryEntry>& items);
std::string write_rule_history_entry_list(const std::vector<RuleHistoryEntry>& items);
void write_rule_folder_option_list(std::string& out, const std::vector<RuleFolderOption>& items);
std::string write_rule_folder_option_list(const std::vector<RuleFolderOption>& items);

// A compact JSON array of texts: the list fields of the results, and the action types kept with a
// rule history row.
void write_string_list(std::string& out, const std::vector<std::string>& items);
std::string write_actions_json(const std::vector<std::string>& action_types);

} // namespace kalvo::records
