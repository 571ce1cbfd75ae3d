#pragma once

// The order in which rules, and the actions of a rule, run: by `order` ascending, ties by `id`
// compared byte by byte (a proper prefix first). Both sorts are stable.

#include <vector>

#include "records/rule_records.h"

namespace kalvo::rules {

void sort_rules_by_order(std::vector<records::MailRule>& rules);
void sort_actions_by_order(std::vector<records::RuleAction>& actions);

} // namespace kalvo::rules
