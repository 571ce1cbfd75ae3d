#pragma once

// The serving steps of the Google sign-in and the Google account commands.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// build_google_oauth_url(clientId, redirectUri, state?): the authorization URL.
Result<std::string> serve_build_google_oauth_url(const CommandItem& item, CommandContext& context);
// connect_google_account(request) and complete_google_oauth(request): the connected account with
// the saved configuration.
Result<std::string> serve_connect_google_account(const CommandItem& item, CommandContext& context);
Result<std::string> serve_complete_google_oauth(const CommandItem& item, CommandContext& context);
// logout_google_account(accountId): the saved configuration.
Result<std::string> serve_logout_google_account(const CommandItem& item, CommandContext& context);
// test_google_account(accountId): the test's result.
Result<std::string> serve_test_google_account(const CommandItem& item, CommandContext& context);
// google_oauth_environment_status(): never fails.
Result<std::string> serve_google_oauth_environment_status(const CommandItem& item,
                                                          CommandContext& context);

} // namespace kalvo::lib
