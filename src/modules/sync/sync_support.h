#pragma once

// Inside sync only: what several of its files name alike: the cached folders that the operations
// treat apart, the cache database of a context, a failed IMAP command in the system's words, and
// the test of a message's IMAP flags.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/text.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/imap_session.h"

namespace kalvo::sync::detail {

inline constexpr std::string_view kInboxFolder = "inbox";
inline constexpr std::string_view kTrashFolder = "trash";

inline std::string cache_path(const Context& context) {
  return settings::resolve_cache_database_path(context.google.settings.environment).string();
}

inline Error imap_failure(const Error& error) {
  return Error{describe_imap_error(error), error.kind};
}

// IMAP flags are ASCII atoms whose case does not matter (\Seen, \SEEN).
inline bool has_flag(const std::vector<std::string>& flags, std::string_view flag) {
  return std::any_of(flags.begin(), flags.end(),
                     [&](const std::string& one) { return common::ascii_iequals(one, flag); });
}

} // namespace kalvo::sync::detail
