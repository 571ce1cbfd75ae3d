/*
 * Defines the functions of the quick rule request and its nested destination.
 */
#include "records/quick_rule_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(rule_destination, RuleDestination);
KALVO_RECORD_FUNCTION_DEFINITIONS(create_quick_rule_request, CreateQuickRuleRequest);

} // namespace kalvo::records
