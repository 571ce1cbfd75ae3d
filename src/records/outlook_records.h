/*
 * Describes the rules preview once for both directions: the same two field tables drive reading
 * the script's JSON and writing the command's reply, so keys and their order match. A preview
 * nests its rules and unsupported entries, and an error in a nested entry fails the read of the
 * whole preview.
 */
#pragma once

// The rules preview that the Outlook Classic script prints (read from its output) and that
// `import_outlook_classic_rules` answers with (written compact).

#include <optional>
#include <string>
#include <vector>

#include "records/record.h"
#include "records/rule_records.h"

namespace kalvo::records {

struct OutlookUnsupportedRule {
  std::string name;
  std::vector<std::string> reasons;
  friend bool operator==(const OutlookUnsupportedRule&, const OutlookUnsupportedRule&) = default;
};

struct OutlookRulesPreview {
  bool available = false;
  bool profileConfigured = false;
  std::vector<MailRule> rules;
  std::vector<std::string> warnings;
  std::vector<OutlookUnsupportedRule> unsupported;
  // Unset is written as `"error":null`, and both null and a missing key read back as unset.
  std::optional<std::string> error;
  friend bool operator==(const OutlookRulesPreview&, const OutlookRulesPreview&) = default;
};

// With both fields required, the array form needs both values: `["R"]` fails with invalid length
// 1.
template <> struct Record<OutlookUnsupportedRule> {
  static constexpr std::string_view name = "OutlookUnsupportedRule";
  static constexpr auto fields = Fields{
      required("name", &OutlookUnsupportedRule::name),
      required("reasons", &OutlookUnsupportedRule::reasons),
  };
};

// Only the two flags must be present: `[true,false]` reads as a preview, `[true]` does not. A
// missing list stays empty, but an explicit null for `rules` is an error.
template <> struct Record<OutlookRulesPreview> {
  static constexpr std::string_view name = "OutlookRulesPreview";
  // The order here is the order of the written keys and of the values in the array form.
  static constexpr auto fields = Fields{
      required("available", &OutlookRulesPreview::available),
      required("profileConfigured", &OutlookRulesPreview::profileConfigured),
      defaulted("rules", &OutlookRulesPreview::rules),
      defaulted("warnings", &OutlookRulesPreview::warnings),
      defaulted("unsupported", &OutlookRulesPreview::unsupported),
      defaulted("error", &OutlookRulesPreview::error),
  };
};

// read_outlook_unsupported_rule, read_outlook_unsupported_rule_object,
// read_outlook_unsupported_rule_array, read_outlook_unsupported_rule_value,
// read_list_of_outlook_unsupported_rule, read_list_of_outlook_unsupported_rule_value,
// match_outlook_unsupported_rule_field, write_outlook_unsupported_rule,
// write_outlook_unsupported_rule_pretty
KALVO_RECORD_FUNCTIONS(outlook_unsupported_rule, OutlookUnsupportedRule);

// read_outlook_rules_preview, read_outlook_rules_preview_object, read_outlook_rules_preview_array,
// read_outlook_rules_preview_value, read_list_of_outlook_rules_preview,
// read_list_of_outlook_rules_preview_value, match_outlook_rules_preview_field,
// write_outlook_rules_preview, write_outlook_rules_preview_pretty
KALVO_RECORD_FUNCTIONS(outlook_rules_preview, OutlookRulesPreview);

// The reply of `import_outlook_classic_rules`.
std::string write_outlook_rules_preview(const OutlookRulesPreview& preview);

} // namespace kalvo::records
