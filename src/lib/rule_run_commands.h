#pragma once

// The serving steps of the manual rule runs: the preview, the run and its cancellation.

#include <string>

#include "common/result.h"
#include "lib/command_table.h"

namespace kalvo::lib {

// preview_rule_run(request): what a run of the request would touch, with a new run id.
Result<std::string> serve_preview_rule_run(const CommandItem& item, CommandContext& context);

// run_rules_now(request), on the blocking pool: the confirmed run, its progress events sent to the
// window when there is one.
Result<std::string> serve_run_rules_now(const CommandItem& item, CommandContext& context);

// cancel_rule_run(runId): null, whether or not a run uses the id.
Result<std::string> serve_cancel_rule_run(const CommandItem& item, CommandContext& context);

} // namespace kalvo::lib
