/*
 * Serves two commands: the first reads its request before it reaches the notifier, the second
 * needs only the environment from the settings.
 */
#include "lib/notification_commands.h"

#include "modules/notifications/installer_status.h"
#include "modules/notifications/mail_notification.h"

namespace kalvo::lib {

Result<std::string> serve_show_mail_notification(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_mail_notification_request_arg(item));
  KALVO_TRY(const bool shown,
            notifications::show_mail_notification(context.services.notifier, context.app, request));
  // A failure has already returned as an error, so "false" is still a successful reply.
  return std::string(shown ? "true" : "false");
}

Result<std::string> serve_get_installer_status(const CommandItem&, CommandContext& context) {
  return records::write_installer_status(
      notifications::get_installer_status(context.services.settings.environment));
}

} // namespace kalvo::lib
