#pragma once

// The serving steps of the application's start, of "config.json" and of the OAuth client
// settings.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// initialize_app(): the prepared storage's configuration, cached mail handed to its accounts.
Result<std::string> serve_initialize_app(const CommandItem& item, CommandContext& context);
// save_app_config(config): the configuration as saved.
Result<std::string> serve_save_app_config(const CommandItem& item, CommandContext& context);
// google_oauth_settings(): the view of the OAuth client section, its secret always "".
Result<std::string> serve_google_oauth_settings(const CommandItem& item, CommandContext& context);
// save_google_oauth_settings(input): the view of the section as saved.
Result<std::string> serve_save_google_oauth_settings(const CommandItem& item,
                                                     CommandContext& context);

} // namespace kalvo::lib
