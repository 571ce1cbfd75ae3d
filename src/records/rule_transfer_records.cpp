/*
 * Instantiates the JSON functions for exporting and importing rules. Requests, mappings and the
 * export document get the full record functions, while the import preview types get writers only.
 */
#include "records/rule_transfer_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(rules_export_request, RulesExportRequest);
KALVO_RECORD_FUNCTION_DEFINITIONS(rules_export_account, RulesExportAccount);
KALVO_RECORD_FUNCTION_DEFINITIONS(rules_export_document, RulesExportDocument);
KALVO_RECORD_FUNCTION_DEFINITIONS(rule_import_mapping, RuleImportMapping);
KALVO_RECORD_FUNCTION_DEFINITIONS(rule_folder_mapping, RuleFolderMapping);
KALVO_RECORD_FUNCTION_DEFINITIONS(rules_import_request, RulesImportRequest);
KALVO_RESULT_WRITER_DEFINITIONS(rules_import_account_preview, RulesImportAccountPreview);
KALVO_RESULT_WRITER_DEFINITIONS(rules_import_rule_preview, RulesImportRulePreview);
KALVO_RESULT_WRITER_DEFINITIONS(rules_import_missing_folder, RulesImportMissingFolder);
KALVO_RESULT_WRITER_DEFINITIONS(rules_import_conflict, RulesImportConflict);
KALVO_RESULT_WRITER_DEFINITIONS(rules_import_preview, RulesImportPreview);

// Returns the document as a new compact string, for callers that have no buffer to pass.
std::string write_rules_export_document(const RulesExportDocument& document) {
  return to_compact_json(document);
}

} // namespace kalvo::records
