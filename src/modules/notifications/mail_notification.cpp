/*
 * Turns a new-mail request into a desktop notice and passes the user's choice back to the app. The
 * notice is built from shortened texts and fixed buttons, and goes to the notifier with a callback
 * that holds the message's ids. On activation the callback turns its argument into an action,
 * shows the main window if that action is "open", and emits an event with the ids and the action.
 */
#include "modules/notifications/mail_notification.h"

#include <fmt/format.h>

#include "common/text.h"

namespace kalvo::notifications {
namespace {

// The limits count characters, not bytes, and include the "..." of a shortened text.
constexpr std::size_t kTitleLimit = 80;
constexpr std::size_t kFirstLineLimit = 120;
constexpr std::size_t kSecondLineLimit = 140;
constexpr std::string_view kUnknownSender = "Remetente desconhecido";
constexpr std::string_view kNoSubject = "Novo e-mail";
constexpr std::string_view kClickToOpen = "Clique para abrir o Kalvo.";
constexpr std::string_view kShowFailure =
    "Não foi possível enviar a notificação da área de trabalho: {}";

// The byte length of the first `count` characters of valid UTF-8 `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i)
    common::decode_utf8(text, pos);
  return pos;
}

} // namespace

std::string truncate_notification_text(std::string_view text, std::size_t max,
                                       std::string_view fallback) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t characters = 0;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = common::decode_utf8(text, pos);
    if (common::is_unicode_whitespace(c)) {
      // The space is only remembered here and written before the next visible character, so runs
      // shrink to one and both ends are trimmed: "  a  b " becomes "a b", counted as 3.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined += ' ';
      ++characters;
      pending_space = false;
    }
    common::append_utf8(joined, c);
    ++characters;
  }
  if (joined.empty()) {
    joined.assign(fallback);
    // The fallback is counted too, because the limit applies to it as well.
    characters = 0;
    for (std::size_t pos = 0; pos < joined.size(); ++characters)
      common::decode_utf8(joined, pos);
  }
  if (characters <= max)
    return joined;
  // Needs max to be at least 3, as the subtraction is unsigned. With max 10, "Hello big world" has
  // 15 characters, keeps the first 7, "Hello b", and ends as "Hello b...". Cutting at a character
  // boundary keeps the UTF-8 valid.
  joined.resize(prefix_bytes(joined, max - 3));
  joined += "...";
  return joined;
}

std::string notification_folder(const std::optional<std::string>& folder_id) {
  if (folder_id && !common::is_blank(*folder_id))
    return *folder_id;
  return "inbox";
}

// The result views a string literal, not the argument, so it stays valid after the argument is
// gone. An empty or unknown argument means "open".
std::string_view notification_action(std::string_view argument) {
  for (std::string_view action : {"delete", "flag", "ignore"})
    if (argument == action)
      return action;
  return "open";
}

void handle_notification_activation(const ActivationContext& context, std::string_view argument) {
  const std::string_view action = notification_action(argument);
  if (!context.app)
    return;
  if (action == "open")
    context.app->show_main_window();
  // A copy, since the context is const; its preset action is replaced by the one chosen.
  records::MailNotificationAction payload = context.action;
  payload.action = std::string(action);
  context.app->emit_event(kMailNotificationActionEvent,
                          records::write_mail_notification_action(payload));
}

platform::MailNotice mail_notice(const records::MailNotificationRequest& request) {
  platform::MailNotice notice{
      .title = truncate_notification_text(request.from, kTitleLimit, kUnknownSender),
      .first_line = truncate_notification_text(request.subject, kFirstLineLimit, kNoSubject),
      .second_line = request.preview
                         ? truncate_notification_text(*request.preview, kSecondLineLimit, "")
                         : std::string(),
      .buttons = {{"delete", "Excluir"}, {"flag", "Sinalizador"}, {"ignore", "Ignorar"}},
  };
  // A missing, empty or all-whitespace preview arrives here as an empty line, because its fallback
  // is empty.
  if (notice.second_line.empty())
    notice.second_line = kClickToOpen;
  return notice;
}

Result<bool> show_mail_notification(platform::Notifier& notifier, std::shared_ptr<EventSink> app,
                                    const records::MailNotificationRequest& request) {
  ActivationContext context{
      .app = std::move(app),
      .action =
          {
              .action = "open",
              .accountId = request.accountId,
              .messageId = request.messageId,
              .folderId = notification_folder(request.folderId),
          },
  };
  // The callback owns its context, so it can run after this function returns and the request is
  // gone; its shared pointer keeps the sink alive.
  auto shown = notifier.show_mail_notice(mail_notice(request),
                                         [context = std::move(context)](std::string_view argument) {
                                           handle_notification_activation(context, argument);
                                         });
  if (!shown)
    return fail(fmt::format(kShowFailure, shown.error()));
  // Success is always true; a notice that could not be shown is an error, never false.
  return true;
}

} // namespace kalvo::notifications
