/*
 * Reads the argument where the command has one, calls the settings module with the shared settings
 * context and writes what it returns as the reply text. The first failing step ends the command
 * with its error, so an argument that cannot be read never reaches a save. Both save commands
 * answer with the module's result and not with their input.
 */
#include "lib/settings_commands.h"

#include "lib/command_args.h"
#include "modules/settings/app_settings.h"
#include "modules/settings/config_store.h"
#include "records/mail_results.h"

namespace kalvo::lib {

Result<std::string> serve_initialize_app(const CommandItem&, CommandContext& context) {
  KALVO_TRY(auto result, settings::initialize_app(context.services.settings));
  return records::write_initialize_app_result(result);
}

Result<std::string> serve_save_app_config(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(auto config, extract_app_config_arg(item));
  // The configuration is given away here, so the reply can be written only from what the save
  // returned.
  KALVO_TRY(auto saved, settings::save_app_config(context.services.settings, std::move(config)));
  return records::write_app_config_reply(saved);
}

Result<std::string> serve_google_oauth_settings(const CommandItem&, CommandContext& context) {
  KALVO_TRY(auto view, settings::google_oauth_settings(context.services.settings));
  return records::write_google_oauth_settings_view(view);
}

Result<std::string> serve_save_google_oauth_settings(const CommandItem& item,
                                                     CommandContext& context) {
  KALVO_TRY(auto input, extract_google_oauth_config_arg(item));
  KALVO_TRY(auto view, settings::save_google_oauth_settings(context.services.settings, input));
  return records::write_google_oauth_settings_view(view);
}

} // namespace kalvo::lib
