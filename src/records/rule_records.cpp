/*
 * Instantiates the read, match and write functions that rule_records.h declares.
 */
#include "records/rule_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(rule_condition, RuleCondition);
KALVO_RECORD_FUNCTION_DEFINITIONS(rule_action, RuleAction);
KALVO_RECORD_FUNCTION_DEFINITIONS(mail_rule, MailRule);

} // namespace kalvo::records
