#pragma once

// Inside sync only: what several of its files name alike: the cached folders that the operations
// treat apart, the cache database of a context, and a failed IMAP command in the system's words.

#include <string>
#include <string_view>

#include "common/result.h"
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

} // namespace kalvo::sync::detail
