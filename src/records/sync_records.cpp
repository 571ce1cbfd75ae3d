// The named readers and writers of the records in sync_records.h, made once here.

#include "records/sync_records.h"

namespace kalvo::records {

KALVO_DEFINE_RESULT_WRITERS(sync_interval_option, SyncIntervalOption);
KALVO_DEFINE_RESULT_WRITERS(sync_result, SyncResult);

} // namespace kalvo::records
