#pragma once

// Requests of the rule commands: runs, run previews and the single-message preview.

#include <cstdint>
#include <optional>
#include <string>

namespace kalvo::records {

struct RulePreviewMessage {
  std::string accountId;
  std::string accountEmail;
  std::string fromAddr;
  std::string toAddr;
  std::string ccAddr;
  std::string subject;
  std::string body;
  std::string rawHeaders;
  bool hasAttachments = false;
  bool isImportant = false;
  std::optional<std::string> category;
  friend bool operator==(const RulePreviewMessage&, const RulePreviewMessage&) = default;
};

} // namespace kalvo::records
