#pragma once

// The one-time move of the data of older editions, kept in folders named "VeltoMail", into the
// data folder. The marker ".legacy-storage-migrated-v1" in the data folder says it is done.

#include <filesystem>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/result.h"
#include "modules/settings/context.h"

namespace kalvo::settings {

inline constexpr const char* kLegacyMarkerName = ".legacy-storage-migrated-v1";

// The user's legacy folder (the user data base joined with "VeltoMail"), then the machine-wide
// one (PROGRAMDATA joined with "VeltoMail", only when PROGRAMDATA is set and it is not the same
// folder). The folders need not exist.
std::vector<std::filesystem::path>
list_legacy_storage_folders(const common::Environment& environment);

// Copies every legacy folder into the data folder and brings the legacy cache database over,
// then writes the marker; does nothing once the marker exists. Never overwrites a file. The
// first failure ends it and leaves the marker unwritten, so the next run tries again.
Result<void> migrate_legacy_storage(const Context& context, const std::filesystem::path& data_dir);

// Copies a legacy folder into the target folder, recursively, without overwriting anything.
// Skips symbolic links, the cache database with its journal files, and the marker.
Result<void> copy_legacy_folder(const std::filesystem::path& source,
                                const std::filesystem::path& target);

std::string format_legacy_copy_error(const std::filesystem::path& source,
                                     const std::filesystem::path& target, const std::string& error);
std::string format_legacy_database_error(const std::filesystem::path& target,
                                         const std::string& error);

} // namespace kalvo::settings
