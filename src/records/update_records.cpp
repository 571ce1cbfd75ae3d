// The named readers and writers of the records in update_records.h, made once here.

#include "records/update_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(update_manifest, UpdateManifest);
KALVO_DEFINE_RESULT_WRITERS(update_status, UpdateStatus);
KALVO_DEFINE_RESULT_WRITERS(update_launch_result, UpdateLaunchResult);

} // namespace kalvo::records
