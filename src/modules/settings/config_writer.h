#pragma once

// Writing "config.json": the form the file stores and the atomic replacement of the file.

#include <cstdint>

#include "common/result.h"
#include "modules/settings/context.h"
#include "records/config_records.h"

namespace kalvo::settings {

// A synchronisation interval held within 60 to 86400 seconds.
std::uint64_t clamp_sync_interval_seconds(std::uint64_t seconds);

// The copy of the document that "config.json" receives: every account's auth section without
// googleClientSecret, and without googleClientId too for Google OAuth accounts; the default and
// per-account synchronisation intervals held within 60 to 86400 seconds; everything else as given.
records::AppConfig config_file_form(const records::AppConfig& config);

// Writes the document's file form to "config.json" in the data folder (created 0700 when
// missing) in its pretty form, replacing the file atomically (0600). The caller's document is
// not changed. The client secret of its "googleOauth" section never reaches the file: a
// non-blank one is kept in the credential store, and the file holds "" (a blank one keeps what
// the store holds). Errors are the file system's or the credential store's own texts.
Result<void> save_app_config_file(const Context& context, const records::AppConfig& config);

} // namespace kalvo::settings
