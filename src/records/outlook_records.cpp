/*
 * Defines the functions of both preview records.
 */
#include "records/outlook_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(outlook_unsupported_rule, OutlookUnsupportedRule);
KALVO_RECORD_FUNCTION_DEFINITIONS(outlook_rules_preview, OutlookRulesPreview);

// Overloads the macro's two-argument writer of the same name; this one returns the text.
std::string write_outlook_rules_preview(const OutlookRulesPreview& preview) {
  return to_compact_json(preview);
}

} // namespace kalvo::records
