// The named readers and writers of the records in quick_rule_records.h, made once here.

#include "records/quick_rule_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(rule_destination, RuleDestination);
KALVO_DEFINE_RECORD_FUNCTIONS(create_quick_rule_request, CreateQuickRuleRequest);

} // namespace kalvo::records
