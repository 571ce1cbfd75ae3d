/*
 * Gives the functions that the header's record macros declare their single, out-of-line
 * definitions.
 */
#include "records/update_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(update_manifest, UpdateManifest);
KALVO_RESULT_WRITER_DEFINITIONS(update_status, UpdateStatus);
KALVO_RESULT_WRITER_DEFINITIONS(update_launch_result, UpdateLaunchResult);

} // namespace kalvo::records
