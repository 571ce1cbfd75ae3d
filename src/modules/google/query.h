#pragma once

// Reading a URL query in the application/x-www-form-urlencoded form.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalvo::google {

using QueryPairs = std::map<std::string, std::string, std::less<>>;

// "+" reads as a blank, %XX as a byte, and the bytes as UTF-8 with invalid sequences replaced by
// U+FFFD. A later pair with the same name replaces an earlier one; a pair without "=" has the
// value "".
QueryPairs collect_query_pairs(std::string_view query);

std::optional<std::string> get_query_param(const QueryPairs& pairs, std::string_view name);

namespace detail {
// The bytes as UTF-8 text, every invalid byte replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
} // namespace detail

} // namespace kalvo::google
