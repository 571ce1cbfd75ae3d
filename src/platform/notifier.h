#pragma once

// The desktop's notifications as the modules see them: one new-mail notification with its
// buttons, and the user's answer to it through a handler.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kalvo::platform {

struct NotificationButton {
  std::string action; // what the handler is given when the button is pressed
  std::string label;
};

// A new-mail notification. The texts are plain text; the desktop shows them as they are. It is
// shown with the desktop's new-mail sound and the long display duration.
struct MailNotice {
  std::string title;
  std::string first_line;
  std::string second_line;
  std::vector<NotificationButton> buttons; // in display order
};

// Called with a button's action, or with kBodyAction for a click on the notification's body.
// Runs on the notifier's own thread, never on the caller's.
using ActivationHandler = std::function<void(std::string_view action)>;

inline constexpr std::string_view kBodyAction = "default";

class Notifier {
public:
  virtual ~Notifier() = default;
  // Shows one notice and returns once the desktop has accepted it, or fails with the desktop's
  // error text. The notification owns `on_activation` until the desktop closes it; on failure
  // it is dropped at once. Safe to call from any thread, several at a time.
  virtual Result<void> show_mail_notice(const MailNotice& notice,
                                        ActivationHandler on_activation) = 0;
};

} // namespace kalvo::platform
