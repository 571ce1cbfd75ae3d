// The named readers and writers of the records in signature_records.h, made once here.

#include "records/signature_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(signature_config, SignatureConfig);

} // namespace kalvo::records
