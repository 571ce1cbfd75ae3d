// The named readers and writers of the records in rule_requests.h, made once here.

#include "records/rule_requests.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(rule_run_request, RuleRunRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(rule_run_preview_request, RuleRunPreviewRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(rule_preview_message, RulePreviewMessage);

} // namespace kalvo::records
