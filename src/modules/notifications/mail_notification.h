#pragma once

// The new-mail notification: its texts, the notice shown through the platform's notifier, and
// what a click on it or on one of its buttons tells the page.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/notifications/event_sink.h"
#include "platform/notifier.h"
#include "records/folder_requests.h"
#include "records/notification_records.h"

namespace kalvo::notifications {

inline constexpr std::string_view kMailNotificationActionEvent = "mail-notification-action";

// The display form of one text: white space runs (Unicode white space, line breaks included)
// collapsed to one space and the ends trimmed; `fallback` when nothing is left; cut to `max`
// characters (Unicode scalar values), the last three being "...", when longer. Precondition:
// max >= 3. Bytes that are not UTF-8 come out as U+FFFD.
std::string truncate_notification_text(std::string_view text, std::size_t max,
                                       std::string_view fallback);

// The folder a notification speaks for: `folder_id` as it is when it is present and not blank,
// otherwise "inbox".
std::string notification_folder(const std::optional<std::string>& folder_id);

// The action a notification's activation argument names: "delete", "flag" and "ignore" exactly;
// anything else, the body click included, is "open".
std::string_view notification_action(std::string_view argument);

// What a notification carries for its activation: the application (null: no window, nothing is
// emitted) and the payload template with the action "open".
struct ActivationContext {
  std::shared_ptr<EventSink> app;
  records::MailNotificationAction action;
};

// The notification's activation handler. For "open" only, brings the main window forward first;
// then emits "mail-notification-action". Every failure is the sink's to ignore.
void handle_notification_activation(const ActivationContext& context, std::string_view argument);

// The notice of one request: the sender, the subject and the preview as its three texts, and the
// buttons "Excluir", "Sinalizador" and "Ignorar".
platform::MailNotice mail_notice(const records::MailNotificationRequest& request);

// Shows one notification for `request`, whose activation goes to `app`. Answers true once the
// desktop accepted it; otherwise "Não foi possível enviar a notificação da área de trabalho: {}"
// with the desktop's error text.
Result<bool> show_mail_notification(platform::Notifier& notifier, std::shared_ptr<EventSink> app,
                                    const records::MailNotificationRequest& request);

} // namespace kalvo::notifications
