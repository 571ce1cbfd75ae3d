#pragma once

// The serving steps of sending, the account editor's connection tests and the compose window's
// signature.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

Result<std::string> serve_send_smtp_message(const CommandItem& item, CommandContext& context);
Result<std::string> serve_test_imap_connection(const CommandItem& item, CommandContext& context);
Result<std::string> serve_test_smtp_connection(const CommandItem& item, CommandContext& context);
Result<std::string> serve_render_signature_for_account(const CommandItem& item,
                                                       CommandContext& context);

} // namespace kalvo::lib
