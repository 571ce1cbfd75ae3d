/*
 * Defines the JSON reading and writing functions for `SignatureConfig`.
 */
#include "records/signature_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(signature_config, SignatureConfig);

} // namespace kalvo::records
