/*
 * Runs the Outlook Classic import through the services' process runner and replies with the
 * preview it returns, or with the import's error if it fails.
 */
#include "lib/outlook_commands.h"

#include "modules/rule_actions/outlook_import.h"
#include "records/outlook_records.h"

namespace kalvo::lib {

Result<std::string> serve_import_outlook_classic_rules(const CommandItem&,
                                                       CommandContext& context) {
  KALVO_TRY(const auto preview,
            rule_actions::import_outlook_classic_rules(context.services.process_runner));
  return records::write_outlook_rules_preview(preview);
}

} // namespace kalvo::lib
