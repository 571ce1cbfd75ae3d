/*
 * Serves the manual rule runs: preview and run build a rule run context from the services, call
 * the module and write its record. Cancellation shares the services' cancelled_rule_runs with them
 * and only leaves a mark there for the run.
 */
#include "lib/rule_run_commands.h"

#include "lib/module_contexts.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/rule_runs.h"
#include "records/rule_results.h"

namespace kalvo::lib {

Result<std::string> serve_preview_rule_run(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_rule_run_preview_request_arg(item));
  KALVO_TRY(const auto preview,
            rule_actions::preview_rule_run(rule_run_context(context.services), request));
  return records::write_rule_run_preview(preview);
}

Result<std::string> serve_run_rules_now(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_rule_run_request_arg(item));
  // The window goes in as a plain pointer, still owned by the context, and is null when the
  // command came without one.
  KALVO_TRY(const auto result, rule_actions::run_rules_now(rule_run_context(context.services),
                                                           context.app.get(), request));
  return records::write_rule_run_result(result);
}

Result<std::string> serve_cancel_rule_run(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto run_id, read_text_arg(item, "runId"));
  rule_actions::cancel_rule_run(context.services.cancelled_rule_runs, run_id);
  return std::string("null");
}

} // namespace kalvo::lib
