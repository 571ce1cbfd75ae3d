#pragma once

// The one order of rules, and of the actions of a rule, wherever they are sorted or stored: by
// `order` ascending (signed), ties by `id` compared byte by byte, a proper prefix first. It is the
// order that "ORDER BY sort_order, id" gives the stored rules. Both sorts are stable.

#include <vector>

#include "records/rule_records.h"

namespace kalvo::records {

void sort_rules_by_order(std::vector<MailRule>& rules);
void sort_actions_by_order(std::vector<RuleAction>& actions);

} // namespace kalvo::records
