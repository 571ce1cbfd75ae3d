#pragma once

// The commands that connect, test and disconnect Google accounts. A sign-in runs whole within
// its command: the loopback listener, the browser with state and PKCE, the code exchange and the
// Gmail profile, then the token record in the credential store, and last "config.json", changed
// through settings::update_app_config with the command's own edit only.

#include <string_view>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/account_requests.h"
#include "records/config_records.h"
#include "records/google_results.h"

namespace kalvo::google {

// Signs in the account Google reports and creates or updates it: the Google account of that
// address (letter case ignored), or a new one.
Result<records::GoogleConnectResult>
connect_google_account(const Context& context, const records::GoogleAccountConnectRequest& request);

// Signs in an account that "config.json" already holds, with its address as the login hint.
Result<records::GoogleConnectResult>
complete_google_oauth(const Context& context, const records::GoogleOAuthConnectRequest& request);

// Deletes the account's token record and disables the account; its settings and mail stay.
Result<records::AppConfig> logout_google_account(const Context& context,
                                                 std::string_view account_id);

// Calls the Gmail API with the account's token (refreshed when due).
Result<records::GoogleAccountTestResult> test_google_account(const Context& context,
                                                             std::string_view account_id);

// Whether an OAuth client is configured, in "settings.json" or a client-secret file. Never fails.
records::GoogleOAuthEnvironmentStatus
google_oauth_environment_status(const settings::Context& context);

} // namespace kalvo::google
