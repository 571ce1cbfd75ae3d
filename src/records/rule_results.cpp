// The named readers and writers of the records in rule_results.h, made once here.

#include "records/rule_results.h"

namespace kalvo::records {

KALVO_DEFINE_RESULT_WRITERS(rule_run_progress, RuleRunProgress);
KALVO_DEFINE_RESULT_WRITERS(rule_run_result, RuleRunResult);
KALVO_DEFINE_RESULT_WRITERS(rule_run_preview, RuleRunPreview);
KALVO_DEFINE_RESULT_WRITERS(rule_preview_match, RulePreviewMatch);
KALVO_DEFINE_RESULT_WRITERS(rule_history_entry, RuleHistoryEntry);
KALVO_DEFINE_RESULT_WRITERS(quick_rule_result, QuickRuleResult);
KALVO_DEFINE_RESULT_WRITERS(rule_folder_option, RuleFolderOption);
KALVO_DEFINE_RESULT_WRITERS(rule_destinations_result, RuleDestinationsResult);

} // namespace kalvo::records
