#pragma once

// Finding a program by name over a search path, the way the programs this system starts are
// found.

#include <optional>
#include <string>
#include <string_view>

namespace kalvo::platform {

// The first executable regular file named `name` in the folders of `search_path` (separated by
// colons). Empty and relative entries are skipped, so nothing is ever started from the current
// folder.
std::optional<std::string> find_on_path(std::string_view name, std::string_view search_path);

} // namespace kalvo::platform
