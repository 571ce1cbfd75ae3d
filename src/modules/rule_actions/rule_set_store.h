#pragma once

// The last steps of replacing an account's rules in bulk (reconciliation, import): the rule
// store first, under its backup label, then "config.json" through the configuration lock with the
// stored list put in; when that save fails, the previous rows are put back exactly, so the
// revisions, statistics and errors of the failed attempt never remain.

#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/settings/context.h"
#include "records/config_records.h"

namespace kalvo::rule_actions {

// The two answers to a failed save; each is a format with the save's error first and, for
// `restore_failed`, the restore's error second.
struct RuleSetRestoreTexts {
  std::string_view reverted;
  std::string_view restore_failed;
};

// `normalized` is the list as normalised and validated; answers the document as saved.
Result<records::AppConfig> store_rule_set(const settings::Context& context,
                                          const std::vector<records::MailRule>& normalized,
                                          std::string_view backup_label,
                                          const std::vector<records::MailRule>& previous,
                                          const RuleSetRestoreTexts& texts);

} // namespace kalvo::rule_actions
