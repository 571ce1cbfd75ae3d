/*
 * Instantiates the writers of the rule results. These types use the writer macro, not the record
 * one, because they are never read back; their list writers are in results.cpp.
 */
#include "records/rule_results.h"

namespace kalvo::records {

KALVO_RESULT_WRITER_DEFINITIONS(rule_run_progress, RuleRunProgress);
KALVO_RESULT_WRITER_DEFINITIONS(rule_run_result, RuleRunResult);
KALVO_RESULT_WRITER_DEFINITIONS(rule_run_preview, RuleRunPreview);
KALVO_RESULT_WRITER_DEFINITIONS(rule_preview_match, RulePreviewMatch);
KALVO_RESULT_WRITER_DEFINITIONS(rule_history_entry, RuleHistoryEntry);
KALVO_RESULT_WRITER_DEFINITIONS(quick_rule_result, QuickRuleResult);
KALVO_RESULT_WRITER_DEFINITIONS(rule_folder_option, RuleFolderOption);
KALVO_RESULT_WRITER_DEFINITIONS(rule_destinations_result, RuleDestinationsResult);

} // namespace kalvo::records
