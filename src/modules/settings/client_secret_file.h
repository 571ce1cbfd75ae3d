#pragma once

// Finding the client-secret file that a user downloads for an OAuth client of their own
// ("client_secret_*.json", desktop kind) in the data folder, the legacy folders and Downloads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"

namespace kalvo::settings {

struct FoundGoogleClientSecret {
  std::string clientId;     // trimmed, not blank
  std::string clientSecret; // trimmed, not blank
  std::filesystem::path path;
};

// The first usable file, folder by folder: the data folder, the legacy folders, the Downloads
// folder, as `environment` places them. With an expected client id (trimmed; a blank one means
// none), only a file for that id counts (ASCII letter case ignored). Never fails: unreadable
// folders and files, invalid JSON, files without "installed" and blank values are skipped.
std::optional<FoundGoogleClientSecret>
find_google_client_secret_file(const common::Environment& environment,
                               std::optional<std::string_view> expected_client_id = std::nullopt);

} // namespace kalvo::settings
