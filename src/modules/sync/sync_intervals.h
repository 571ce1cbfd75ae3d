#pragma once

#include <vector>

#include "records/sync_records.h"

namespace kalvo::sync {

// The interval choices the interface offers for an account, shortest first. Never fails.
std::vector<records::SyncIntervalOption> sync_interval_options();

} // namespace kalvo::sync
