#include "platform/libnotify_notifier.h"

#include "platform/gobject_ptr.h"

#include <libnotify/notify.h>

#include <chrono>
#include <future>
#include <map>

namespace kalvo::platform {
namespace {

// The desktop's sound for new mail and the category notification servers know for arrived mail;
// the long display duration.
constexpr const char* kSoundName = "message-new-email";
constexpr const char* kCategory = "email.arrived";
constexpr int kLongDurationMs = 25'000;
// A click on the body is the "default" action; servers do not draw its label.
constexpr const char* kBodyActionLabel = "Abrir";
// Beyond the bus's own 25 s limit on a call, so that its error text is the one reported.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
constexpr const char* kHandlerKey = "kalvo-activation";

// Runs `job` on `context`. A job that never runs (the context is gone) is dropped unrun.
void run_on(GMainContext* context, std::function<void()> job) {
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next)
    found = found || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return found;
}

void on_action(NotifyNotification*, char* action, gpointer user_data) {
  // Nothing may unwind into libnotify.
  try {
    (*static_cast<ActivationHandler*>(user_data))(action ? action : "");
  } catch (...) {
  }
}

} // namespace

std::string notification_body(std::string_view first_line, std::string_view second_line,
                              bool server_reads_markup) {
  std::string body;
  body.reserve(first_line.size() + 1 + second_line.size());
  auto append = [&](std::string_view text) {
    for (char c : text) {
      if (!server_reads_markup) {
        body += c;
        continue;
      }
      switch (c) {
      case '&':
        body += "&amp;";
        break;
      case '<':
        body += "&lt;";
        break;
      case '>':
        body += "&gt;";
        break;
      default:
        body += c;
      }
    }
  };
  append(first_line);
  body += '\n';
  append(second_line);
  return body;
}

// Touched only on the context's thread, apart from the constant members.
struct LibnotifyNotifier::State {
  GMainContext* context = nullptr;
  std::string desktop_entry;
  // Every notification shown and not yet closed, each holding one reference.
  std::map<NotifyNotification*, GObjectPtr<NotifyNotification>> live;

  static void on_closed(NotifyNotification* notification, gpointer self) {
    // Finalising it frees its handler.
    static_cast<State*>(self)->live.erase(notification);
  }

  Result<void> show(const MailNotice& notice, ActivationHandler on_activation) {
    const std::string body =
        notification_body(notice.first_line, notice.second_line, server_reads_body_markup());
    GObjectPtr<NotifyNotification> owned(
        notify_notification_new(notice.title.c_str(), body.c_str(), nullptr));
    NotifyNotification* notification = owned.get();
    notify_notification_set_timeout(notification, kLongDurationMs);
    notify_notification_set_category(notification, kCategory);
    notify_notification_set_hint(notification, "sound-name", g_variant_new_string(kSoundName));
    notify_notification_set_hint(notification, "desktop-entry",
                                 g_variant_new_string(desktop_entry.c_str()));
    auto* handler = new ActivationHandler(std::move(on_activation));
    g_object_set_data_full(G_OBJECT(notification), kHandlerKey, handler,
                           [](gpointer data) { delete static_cast<ActivationHandler*>(data); });
    notify_notification_add_action(notification, std::string(kBodyAction).c_str(), kBodyActionLabel,
                                   on_action, handler, nullptr);
    for (const auto& button : notice.buttons)
      notify_notification_add_action(notification, button.action.c_str(), button.label.c_str(),
                                     on_action, handler, nullptr);
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this);

    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      std::string text = error ? error->message : "";
      g_clear_error(&error);
      g_signal_handlers_disconnect_by_data(notification, this);
      return fail(std::move(text));
    }
    live.emplace(notification, std::move(owned));
    return {};
  }

  void drop_all() {
    for (const auto& [notification, reference] : live)
      g_signal_handlers_disconnect_by_data(notification, this);
    live.clear();
  }
};

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string desktop_entry,
                                     GMainContext* context)
    : state_(std::make_shared<State>()) {
  state_->context = context ? g_main_context_ref(context) : nullptr;
  state_->desktop_entry = std::move(desktop_entry);
  // Only names the application; the bus is reached at the first notification.
  notify_init(app_name.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier() {
  // On the context, as every other use of the notifications. A context that no thread runs any
  // more is taken over in place; one that does not answer keeps the state, and the job its last
  // reference.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  run_on(state_->context, [state = state_, done] {
    state->drop_all();
    notify_uninit();
    done->set_value();
  });
  finished.wait_for(kAnswerLimit);
  if (state_->context)
    g_main_context_unref(state_->context);
}

Result<void> LibnotifyNotifier::show_mail_notice(const MailNotice& notice,
                                                 ActivationHandler on_activation) {
  auto answer = std::make_shared<std::promise<Result<void>>>();
  auto answered = answer->get_future();
  run_on(state_->context,
         [state = state_, notice, on_activation = std::move(on_activation), answer]() mutable {
           answer->set_value(state->show(notice, std::move(on_activation)));
         });
  if (answered.wait_for(kAnswerLimit) != std::future_status::ready)
    return fail(std::string("o laço principal não respondeu a tempo"));
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return fail(std::string("o laço principal terminou antes de mostrar a notificação"));
  }
}

} // namespace kalvo::platform
