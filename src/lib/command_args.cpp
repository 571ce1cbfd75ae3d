/*
 * Gives the shared argument reader its concrete forms for text, numbers, rule lists and request
 * records. Each reader only picks a type and a key; lookup, decoding and error wording stay in
 * read_arg, so all of them fail alike.
 */
#include "lib/command_args.h"

#include <fmt/format.h>

namespace kalvo::lib {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

const records::json::Value* find_arg(const CommandItem& item, std::string_view key) {
  return item.payload.find(key);
}

std::string missing_key(const CommandItem& item, std::string_view key) {
  // The key appears twice: a missing "token" gives "invalid args `token` for command
  // `store_oauth_token`: command store_oauth_token missing required key token".
  return invalid_args(key, item.command,
                      fmt::format("command {} missing required key {}", item.command, key));
}

Result<std::string> read_text_arg(const CommandItem& item, std::string_view key) {
  return read_arg<std::string>(item, key);
}

Result<std::optional<std::string>> read_optional_text_arg(const CommandItem& item,
                                                          std::string_view key) {
  return read_arg<std::optional<std::string>>(item, key);
}

// A missing key yields an empty optional, but a value that cannot be read is still an error.
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const CommandItem& item,
                                                           std::string_view key) {
  return read_arg<std::optional<std::uint32_t>>(item, key);
}

Result<std::vector<records::MailRule>> extract_mail_rules_arg(const CommandItem& item) {
  return read_arg<std::vector<records::MailRule>>(item, "rules");
}

// Expands the same list that declares the readers in the header, so one new entry there adds both
// declaration and definition.
#define KALVO_DEFINE_RECORD_ARG(reader, Type, key)                                                 \
  Result<records::Type> reader(const CommandItem& item) {                                          \
    return read_arg<records::Type>(item, key);                                                     \
  }
KALVO_RECORD_ARGS(KALVO_DEFINE_RECORD_ARG)
#undef KALVO_DEFINE_RECORD_ARG

} // namespace kalvo::lib
