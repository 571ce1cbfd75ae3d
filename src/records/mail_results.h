#pragma once

// Cached mail as the interface sees it, and the results of the mail commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::records {

struct CachedMessage {
  std::string id;
  std::string accountId;
  std::string folder;
  std::string fromAddr;
  std::string toAddr;
  std::string ccAddr;
  std::string subject;
  std::string bodyPreview;
  std::optional<std::string> body;
  std::string rawHeaders;
  std::string receivedAt;
  bool isRead = false;
  bool isImportant = false;
  std::optional<std::string> category;
  bool hasAttachments = false;
  friend bool operator==(const CachedMessage&, const CachedMessage&) = default;
};

struct CachedAttachment {
  std::string id;
  std::string messageId;
  std::string fileName;
  std::string mimeType;
  std::uint64_t sizeBytes = 0;
  std::optional<std::string> cachedPath;
  friend bool operator==(const CachedAttachment&, const CachedAttachment&) = default;
};

} // namespace kalvo::records
