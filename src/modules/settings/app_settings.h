#pragma once

// The OAuth client settings "settings.json": loading and completing them from the built-in
// defaults, saving them, and the bodies of the two settings commands.
//
// The file never holds the client secret: "clientSecret" is always "" in it. A secret the user
// saves is kept in the credential store (kOAuthClientSecretEntry); the build's own secret is a
// build setting and goes with the build's client id; a secret found in an older file is moved to
// the store by the next load.

#include <optional>
#include <string>

#include "common/builtin_client.h"
#include "common/result.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/mail_results.h"

namespace kalvo::settings {

// The built-in default settings document ("default-settings.json" in messages), made from the
// build's client id and secret.
std::string builtin_default_settings_document(const common::BuiltinOAuthClient& client);

// The "googleOAuth" section, completed from the built-in defaults, with its client secret. May
// rewrite "settings.json" (when it was missing, blank, began with a byte-order mark, lacked
// something the defaults give, or still held a secret).
Result<records::GoogleOAuthConfig> load_app_settings(const Context& context);

// Writes "settings.json" with the section, and keeps its secret in the credential store (a blank
// secret removes the stored one). The file is replaced atomically.
Result<void> save_app_settings(const Context& context, const records::GoogleOAuthConfig& section);

// load_app_settings, failing when there is no client secret.
Result<records::GoogleOAuthConfig> load_google_oauth_config(const Context& context);

// The view of a section; clientSecret is always "".
records::GoogleOAuthSettingsView
describe_google_oauth_settings(const Context& context, const records::GoogleOAuthConfig& section);

// Command google_oauth_settings.
Result<records::GoogleOAuthSettingsView> google_oauth_settings(const Context& context);

// Command save_google_oauth_settings. A blank client secret keeps the stored one; a blank
// redirect address stores the loopback default. When "settings.json" cannot be read it starts
// from the default section and rewrites the file.
Result<records::GoogleOAuthSettingsView>
save_google_oauth_settings(const Context& context, const records::GoogleOAuthConfig& input);

namespace detail {


// The settings step of the storage preparation: creates or completes "settings.json" like
// load_app_settings, without looking up the secret it does not need. An unreadable or invalid
// file is left as it is and is not an error here (the settings commands report it); failures
// to write are.
Result<void> prepare_app_settings(const Context& context);

} // namespace detail

} // namespace kalvo::settings
