#pragma once

// The contexts the modules above settings are handed, each made from the composition root's
// services. They hold references: a context lives no longer than the services it was made from.

#include "lib/app_services.h"
#include "modules/google/context.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/sync_worker.h"
#include "modules/update/context.h"

namespace kalvo::lib {

google::Context google_context(const AppServices& services);
sync::Context sync_context(const AppServices& services);
update::Context update_context(const AppServices& services);
sync::WorkerContext sync_worker_context(const AppServices& services);
rule_actions::RuleRunContext rule_run_context(const AppServices& services);

} // namespace kalvo::lib
