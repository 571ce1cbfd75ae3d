/*
 * Instantiates the functions declared in rule_requests.h, with the same name and type pairs.
 */
#include "records/rule_requests.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(rule_run_request, RuleRunRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(rule_run_preview_request, RuleRunPreviewRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(rule_preview_message, RulePreviewMessage);

} // namespace kalvo::records
