// The named readers and writers of the records in rule_transfer_records.h, made once here.

#include "records/rule_transfer_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(rules_export_request, RulesExportRequest);
KALVO_DEFINE_RECORD_FUNCTIONS(rules_export_account, RulesExportAccount);
KALVO_DEFINE_RECORD_FUNCTIONS(rules_export_document, RulesExportDocument);
KALVO_DEFINE_RECORD_FUNCTIONS(rule_import_mapping, RuleImportMapping);
KALVO_DEFINE_RECORD_FUNCTIONS(rule_folder_mapping, RuleFolderMapping);
KALVO_DEFINE_RECORD_FUNCTIONS(rules_import_request, RulesImportRequest);
KALVO_DEFINE_RESULT_WRITERS(rules_import_account_preview, RulesImportAccountPreview);
KALVO_DEFINE_RESULT_WRITERS(rules_import_rule_preview, RulesImportRulePreview);
KALVO_DEFINE_RESULT_WRITERS(rules_import_missing_folder, RulesImportMissingFolder);
KALVO_DEFINE_RESULT_WRITERS(rules_import_conflict, RulesImportConflict);
KALVO_DEFINE_RESULT_WRITERS(rules_import_preview, RulesImportPreview);

} // namespace kalvo::records
