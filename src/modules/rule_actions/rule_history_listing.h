#pragma once

// What the history dialog reads: the newest rows of the rule history, optionally of one account
// and one rule. Only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "modules/settings/context.h"
#include "records/rule_results.h"

namespace kalvo::rule_actions {

// Command list_rule_history: a filter that is absent or blank after trimming selects everything,
// any other is used trimmed; the limit is 100 when absent. The store holds the limit to 1..500
// and orders the rows, newest first.
Result<std::vector<records::RuleHistoryEntry>>
list_rule_history(const settings::Context& context, const std::optional<std::string>& account_id,
                  const std::optional<std::string>& rule_id, std::optional<std::uint32_t> limit);

} // namespace kalvo::rule_actions
