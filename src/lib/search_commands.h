#pragma once

// The serving step of the search over cached mail.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// search_cached_messages(request): the page of matching cached messages the request asks for.
Result<std::string> serve_search_cached_messages(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
