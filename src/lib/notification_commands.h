#pragma once

// The command rows of the new-mail notification and the installer status.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// `show_mail_notification`: true once the desktop has the notification; its activation goes to
// the command's application handle.
Result<std::string> serve_show_mail_notification(const CommandItem& item, CommandContext& context);
// `get_installer_status`: never fails.
Result<std::string> serve_get_installer_status(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
