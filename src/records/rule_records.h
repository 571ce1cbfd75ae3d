#pragma once

// A mail rule with its conditions, exceptions and actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/defaults.h"

namespace kalvo::records {

struct RuleCondition {
  std::string field;
  std::string operator_ = default_operator(); // JSON key "operator"
  std::string value;
  friend bool operator==(const RuleCondition&, const RuleCondition&) = default;
};

struct RuleAction {
  std::string id;
  std::int32_t order = 0;
  std::string actionType;
  std::optional<std::string> targetFolderId; // also read from the key "targetFolder"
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
  friend bool operator==(const MailRule&, const MailRule&) = default;
};

} // namespace kalvo::records
