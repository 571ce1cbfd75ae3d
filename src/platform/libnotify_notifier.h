#pragma once

// The notifier over libnotify and the desktop's notification service on the session bus.

#include <memory>
#include <string>
#include <string_view>

#include "platform/notifier.h"

typedef struct _GMainContext GMainContext;

namespace kalvo::platform {

// The body of a notice: the first line, a line break, the second. A server that reads markup in
// the body ("body-markup" among its capabilities) is given &, < and > as entities, so that a
// sender's text cannot change how the body is drawn; any other server shows the text as it is.
std::string notification_body(std::string_view first_line, std::string_view second_line,
                              bool server_reads_markup);

class LibnotifyNotifier final : public Notifier {
public:
  // Every libnotify call and every callback of it, the activation handlers included, run on
  // `context`, which some thread must be running (null: the default context, the window's main
  // loop). `app_name` is the name notifications are sent under; `desktop_entry` names the
  // desktop file of the application.
  LibnotifyNotifier(std::string app_name, std::string desktop_entry,
                    GMainContext* context = nullptr);
  // Closes nothing on the desktop; drops the handlers of the notifications still shown.
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  // Waits for the context to run the request, a little longer than the bus's own 25 s limit on
  // a call.
  Result<void> show_mail_notice(const MailNotice& notice, ActivationHandler on_activation) override;

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace kalvo::platform
