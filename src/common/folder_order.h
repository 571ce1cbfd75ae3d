#pragma once

// The order of folder and label lists shown to the user: case-insensitive for ASCII letters only,
// so that it never depends on a locale.

#include <string_view>

namespace kalvo::common {

// True when `a` sorts strictly before `b`: both with ASCII letters lowered, then byte by byte as
// unsigned bytes, a text before every longer text it begins. Texts equal in that form keep their
// order in a stable sort.
bool compare_folder_options(std::string_view a, std::string_view b);

} // namespace kalvo::common
