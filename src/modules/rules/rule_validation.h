#pragma once

// The canonical form of a stored rule set, and the checks a rule set must pass before it is
// stored. Neither function keeps state or touches files, the database, the network or the clock.

#include <vector>

#include "common/result.h"
#include "common/uuid.h"
#include "records/account_records.h"
#include "records/rule_records.h"

namespace kalvo::rules {

// Sorts and renumbers rules and actions, fills blank action ids from `new_id`, settles the match
// mode, the rule's account and the remote destination of folder actions. What it cannot repair
// it records in the rule (disabled, with lastError). Never fails, never removes anything, never
// enables a rule or clears lastError.
std::vector<records::MailRule>
normalize_mail_rules(std::vector<records::MailRule> rules,
                     const std::vector<records::MailAccount>& accounts,
                     const common::UuidSource& new_id);
std::vector<records::MailRule>
normalize_mail_rules(std::vector<records::MailRule> rules,
                     const std::vector<records::MailAccount>& accounts);

// Success, or the message of the first fault, rule by rule in list order.
Result<void> validate_mail_rules(const std::vector<records::MailRule>& rules,
                                 const std::vector<records::MailAccount>& accounts);

} // namespace kalvo::rules
