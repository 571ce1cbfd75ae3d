// The named readers and writers of the records in outlook_records.h, made once here.

#include "records/outlook_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(outlook_unsupported_rule, OutlookUnsupportedRule);
KALVO_DEFINE_RECORD_FUNCTIONS(outlook_rules_preview, OutlookRulesPreview);

} // namespace kalvo::records
