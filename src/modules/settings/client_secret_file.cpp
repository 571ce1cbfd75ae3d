/*
 * Searches a ranked list of folders for a downloaded OAuth client file and returns the first one
 * that yields a usable id and secret. Folders are tried in order, file names are filtered before
 * anything is opened, and a candidate that fails any step is passed over so that the search goes
 * on.
 */
#include "modules/settings/client_secret_file.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/file_store.h"
#include "modules/settings/legacy_migration.h"
#include "records/google_oauth_records.h"

namespace kalvo::settings {

namespace fs = std::filesystem;

namespace {

// Letter case counts. The prefix includes its last underscore, so "client_secret_.json" passes and
// "client_secret.json" does not.
bool is_client_secret_file_name(const std::string& name) {
  return common::is_valid_utf8(name) && name.starts_with("client_secret_") && name.ends_with(".json");
}

std::vector<fs::path> search_folders(const common::Environment& environment) {
  std::vector<fs::path> folders;
  // The order of the calls below is the order of preference; a folder that resolves to the same
  // path twice is searched once, at its first place.
  const auto add = [&](fs::path folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  };
  add(resolve_app_data_dir(environment));
  for (auto& legacy : list_legacy_storage_folders(environment))
    add(std::move(legacy));
  if (auto downloads = resolve_downloads_dir(environment))
    add(std::move(*downloads));
  return folders;
}

std::optional<FoundGoogleClientSecret> read_candidate(const fs::path& path) {
  auto text = detail::read_utf8_file(path);
  if (!text)
    return std::nullopt;
  auto file = records::read_google_client_secret_file(detail::skip_byte_order_marks(*text).rest);
  if (!file || !file->installed)
    return std::nullopt;
  FoundGoogleClientSecret found{common::trimmed(file->installed->client_id),
                                common::trimmed(file->installed->client_secret), path};
  // Checked after trimming, so a value of spaces alone counts as missing.
  if (found.clientId.empty() || found.clientSecret.empty())
    return std::nullopt;
  return found;
}

} // namespace

std::optional<FoundGoogleClientSecret>
find_google_client_secret_file(const common::Environment& environment,
                               std::optional<std::string_view> expected_client_id) {
  std::string expected;
  if (expected_client_id)
    expected = common::trimmed(*expected_client_id);

  for (const auto& folder : search_folders(environment)) {
    // The error_code overloads keep a missing or unreadable folder from throwing.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
      continue;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error)
        break;
      if (!is_client_secret_file_name(it->path().filename().string()))
        continue;
      auto found = read_candidate(it->path());
      if (!found)
        continue;
      // An empty `expected` accepts the first usable file; within one folder that depends on the
      // directory's own listing order, which is unspecified.
      if (expected.empty() || (found->clientId.size() == expected.size() &&
                               common::ascii_iequals(found->clientId, expected)))
        return found;
    }
  }
  return std::nullopt;
}

} // namespace kalvo::settings
