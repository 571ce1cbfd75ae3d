/*
 * Serves the two update commands: each builds the update module's context from the application
 * services, leaves the work to that module, and replies with the outcome as record text or passes
 * the error on.
 */
#include "lib/update_commands.h"

#include "lib/module_contexts.h"
#include "modules/update/installer_download.h"
#include "modules/update/update_check.h"
#include "records/update_records.h"

namespace kalvo::lib {

Result<std::string> serve_check_for_app_update(const CommandItem&, CommandContext& context) {
  KALVO_TRY(const auto status, update::check_for_app_update(update_context(context.services)));
  return records::write_update_status(status);
}

Result<std::string> serve_download_and_launch_update(const CommandItem&, CommandContext& context) {
  // The handle may be null, as when the command runs without a window.
  KALVO_TRY(const auto result, update::download_and_launch_update(update_context(context.services),
                                                                  context.app.get()));
  return records::write_update_launch_result(result);
}

} // namespace kalvo::lib
