/*
 * Defines the writers for the synchronisation replies; the option list goes into the caller's
 * `out` as one JSON array.
 */
#include "records/sync_records.h"

namespace kalvo::records {

KALVO_RESULT_WRITER_DEFINITIONS(sync_interval_option, SyncIntervalOption);
KALVO_RESULT_WRITER_DEFINITIONS(sync_result, SyncResult);

void write_sync_interval_option_list(std::string& out,
                                     const std::vector<SyncIntervalOption>& options) {
  write_compact(out, options);
}

} // namespace kalvo::records
