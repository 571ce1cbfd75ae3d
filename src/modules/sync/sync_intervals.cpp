/*
 * Pairs each Portuguese label with its length in seconds, so "5 minutos" carries 300.
 */
#include "modules/sync/sync_intervals.h"

namespace kalvo::sync {

std::vector<records::SyncIntervalOption> sync_interval_options() {
  return {{"1 minuto", 60},    {"5 minutos", 300},   {"10 minutos", 600},
          {"15 minutos", 900}, {"30 minutos", 1800}, {"1 hora", 3600}};
}

} // namespace kalvo::sync
