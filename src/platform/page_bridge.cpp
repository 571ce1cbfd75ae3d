#include "platform/page_bridge.h"

#include "platform/navigation_policy.h"
#include "platform/page_scripts.h"

#include <fmt/format.h>

#include <atomic>
#include <functional>

namespace kalvo::platform {
namespace {

// Runs `fn` on the window's thread, from the main loop. Always queued, never run in place: a
// worker must not touch GTK even when the loop is not running yet.
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// `text` as a string a GVariant can carry: valid UTF-8 without NUL, with U+FFFD for each NUL and
// each sequence that cannot be read.
std::string valid_utf8(std::string text) {
  if (text.find('\0') != std::string::npos) {
    std::string without_nul;
    without_nul.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\0')
        without_nul += "\xEF\xBF\xBD";
      else
        without_nul += c;
    }
    text = std::move(without_nul);
  }
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

// The text of a string member of a message object; empty when it is missing or not a string.
std::string string_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object))
    return {};
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get()))
    return {};
  GBytesPtr bytes(jsc_value_to_string_as_bytes(member.get()));
  if (!bytes)
    return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

} // namespace

// Where an answer goes: the relay of one page life, and the request's number within it.
struct PageBridge::RequestAddress {
  std::string page_life;
  std::string id;
};

// The one reply a request is owed. Whoever answers first wins; if every copy of the responder is
// dropped unanswered, the page still gets an answer instead of a promise that never settles.
struct PageBridge::ReplyState {
  ReplyState(std::weak_ptr<PageBridge> bridge, RequestAddress address, std::string command)
      : bridge(std::move(bridge)), address(std::move(address)), command(std::move(command)) {}
  ~ReplyState() {
    answer(CommandAnswer{false, fmt::format("Command {} ended without a reply", command)});
  }
  void answer(CommandAnswer reply) {
    if (answered.exchange(true))
      return;
    post_to_main([bridge = bridge, address = address, reply = std::move(reply)] {
      if (auto live = bridge.lock())
        live->answer_page(address, reply);
    });
  }

  std::weak_ptr<PageBridge> bridge;
  RequestAddress address;
  std::string command;
  std::atomic<bool> answered{false};
};

class PageBridge::Handle final : public WindowHandle {
public:
  explicit Handle(std::weak_ptr<PageBridge> bridge) : bridge_(std::move(bridge)) {}

  void emit_event(std::string_view event, std::string payload_json) override {
    post_to_main([bridge = bridge_, event = std::string(event), payload = std::move(payload_json)] {
      if (auto live = bridge.lock())
        live->deliver_event(event, payload);
    });
  }

  void show_main_window() override {
    post_to_main([bridge = bridge_] {
      if (auto live = bridge.lock())
        live->present();
    });
  }

private:
  std::weak_ptr<PageBridge> bridge_;
};

PageBridge::PageBridge(CommandHandler handler, common::ThreadPool& workers,
                       const std::string& test_page_script)
    : handler_(std::make_shared<const CommandHandler>(std::move(handler))), workers_(workers),
      content_(webkit_user_content_manager_new()) {
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string page_script(kPageBridgeScript);
  const std::string relay_script(kRelayScript);
  auto* page =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  auto* relay = webkit_user_script_new_for_world(
      relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), page);
  webkit_user_content_manager_add_script(content_.get(), relay);
  webkit_user_script_unref(page);
  webkit_user_script_unref(relay);
  if (!test_page_script.empty()) {
    auto* test =
        webkit_user_script_new(test_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_.get(), test);
    webkit_user_script_unref(test);
  }
  // A plain message channel: answers go back as calls into the relay, like events, so no script
  // value of WebKit's ever outlives the signal that handed it over.
  g_signal_connect(content_.get(),
                   (std::string("script-message-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_.get(), kBridgeHandler, kBridgeWorld);
}

PageBridge::~PageBridge() {
  for (gpointer object : {static_cast<gpointer>(window_), static_cast<gpointer>(content_.get())}) {
    if (object)
      g_signal_handlers_disconnect_by_data(object, this);
  }
}

void PageBridge::attach(GtkWidget* window, WebKitWebView* view) {
  window_handle_ = std::make_shared<Handle>(weak_from_this());
  window_ = window;
  view_ = view;
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* bridge = static_cast<PageBridge*>(self);
                     bridge->window_ = nullptr;
                     bridge->view_ = nullptr;
                   }),
                   this);
}

bool PageBridge::page_is_ours() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_app_origin(uri);
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                   gpointer self) {
  static_cast<PageBridge*>(self)->handle_message(webkit_javascript_result_get_js_value(message));
}

void PageBridge::handle_message(JSCValue* message) {
  // Everything is read out of the message here: it belongs to WebKit's script context, which
  // lives only as long as this signal.
  RequestAddress address{string_member(message, "life"), string_member(message, "id")};
  // The handler exists only in the bridge world of the top frame of our origin; the check on the
  // view's address is a second lock on the same door.
  if (!page_is_ours()) {
    answer_page(address,
                CommandAnswer{false, "Bridge requests are only served to the application"});
    return;
  }
  const std::string kind = string_member(message, "kind");
  if (kind == "window") {
    answer_page(address,
                window_op(string_member(message, "op"), string_member(message, "attention")));
    return;
  }
  if (kind != "invoke") {
    answer_page(address, CommandAnswer{false, fmt::format("Unknown bridge request {}", kind)});
    return;
  }
  std::string command = string_member(message, "command");
  std::string args = string_member(message, "args");
  auto state = std::make_shared<ReplyState>(weak_from_this(), std::move(address), command);
  Responder responder = [state](CommandAnswer answer) { state->answer(std::move(answer)); };
  state.reset(); // the responder's copies alone decide when it was dropped
  workers_.post([handler = handler_, window = std::shared_ptr<WindowHandle>(window_handle_),
                 command = std::move(command), args = std::move(args),
                 responder = std::move(responder)]() mutable {
    if (!(*handler)(command, args, window, responder))
      responder(CommandAnswer{false, fmt::format("Command {} not found", command)});
  });
}

CommandAnswer PageBridge::window_op(const std::string& op, const std::string& attention) {
  auto* window = GTK_WINDOW(window_);
  if (op == "show") {
    gtk_widget_show(window_);
  } else if (op == "unminimize") {
    gtk_window_deiconify(window);
  } else if (op == "setFocus") {
    gtk_window_present(window);
  } else if (op == "requestUserAttention") {
    gtk_window_set_urgency_hint(window, !attention.empty());
  } else {
    return CommandAnswer{false, fmt::format("Window operation {} not found", op)};
  }
  return CommandAnswer{true, "null"};
}

void PageBridge::answer_page(const RequestAddress& address, const CommandAnswer& answer) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "life",
                              g_variant_new_string(valid_utf8(address.page_life).c_str()));
  g_variant_dict_insert_value(&arguments, "id",
                              g_variant_new_string(valid_utf8(address.id).c_str()));
  // A script argument cannot be a boolean.
  g_variant_dict_insert_value(&arguments, "ok", g_variant_new_string(answer.ok ? "true" : "false"));
  g_variant_dict_insert_value(&arguments, "body",
                              g_variant_new_string(valid_utf8(answer.body).c_str()));
  call_relay(kAnswerRequestCall, g_variant_dict_end(&arguments));
}

void PageBridge::deliver_event(const std::string& event, const std::string& payload) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(valid_utf8(event).c_str()));
  g_variant_dict_insert_value(&arguments, "payload",
                              g_variant_new_string(valid_utf8(payload).c_str()));
  call_relay(kDeliverEventCall, g_variant_dict_end(&arguments));
}

void PageBridge::call_relay(std::string_view call, GVariant* arguments) {
  // Takes the floating `arguments` in every case.
  GVariant* owned = g_variant_ref_sink(arguments);
  if (page_is_ours()) {
    // No result is asked for: a page still loading has no relay yet, and one loaded since the
    // request has a relay of its own that does not know it; either way nothing is delivered.
    webkit_web_view_call_async_javascript_function(
        view_, call.data(), static_cast<gssize>(call.size()), owned, kBridgeWorld, nullptr, nullptr,
        nullptr, nullptr);
  }
  g_variant_unref(owned);
}

void PageBridge::present() {
  if (!window_)
    return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

} // namespace kalvo::platform
