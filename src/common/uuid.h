#pragma once

// Random version 4 UUID texts (lower-case, hyphenated), from the operating system's random source.

#include <functional>
#include <string>

namespace kalvo::common {

std::string new_uuid_v4();

// Where a module makes ids it takes one of these, so tests can give fixed ids.
using UuidSource = std::function<std::string()>;

} // namespace kalvo::common
