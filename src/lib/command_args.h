#pragma once

// Reading a command's arguments from the payload object of the page's request. Every failure is
// answered as "invalid args `{key}` for command `{command}`: {error}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/record.h"
#include "records/rule_records.h"

namespace kalvo::lib {

// One request as the argument readers see it: the command's name and the parsed payload.
struct CommandItem {
  std::string_view command;
  const records::json::Value& payload;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error);

// The member under `key`, or nullptr when the payload is not an object or has no such member.
const records::json::Value* find_arg(const CommandItem& item, std::string_view key);
// The text for a required argument whose key is missing.
std::string missing_key(const CommandItem& item, std::string_view key);

// A record argument: an object or array of the record, read on the value path.
template <records::IsRecord R>
Result<R> read_record_arg(const CommandItem& item, std::string_view key) {
  const records::json::Value* value = find_arg(item, key);
  if (value == nullptr)
    return fail(missing_key(item, key));
  auto record = records::read_value<R>(*value);
  if (!record)
    return fail(invalid_args(key, item.command, record.error()));
  return record;
}

Result<std::string> read_text_arg(const CommandItem& item, std::string_view key);
Result<std::optional<std::string>> read_optional_text_arg(const CommandItem& item,
                                                          std::string_view key);
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const CommandItem& item,
                                                           std::string_view key);
// The list of rules under "rules" of save_mail_rules and apply_rules_preview.
Result<std::vector<records::MailRule>> extract_mail_rules_arg(const CommandItem& item);

} // namespace kalvo::lib
