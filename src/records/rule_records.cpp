// The named readers and writers of the records in rule_records.h, made once here.

#include "records/rule_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(rule_condition, RuleCondition);
KALVO_DEFINE_RECORD_FUNCTIONS(rule_action, RuleAction);
KALVO_DEFINE_RECORD_FUNCTIONS(mail_rule, MailRule);

} // namespace kalvo::records
