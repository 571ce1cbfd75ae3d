#pragma once

// Opens an address outside the application, in the user's default browser or mail program, through
// the desktop's own handler lookup (never a shell command line).

#include "common/result.h"

#include <string_view>

namespace kalvo::platform {

// Only http, https and mailto addresses are opened; anything else is refused.
Result<void> open_in_browser(std::string_view uri);

} // namespace kalvo::platform
