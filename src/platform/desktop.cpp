#include "platform/desktop.h"

#include "common/thread_pool.h"
#include "platform/asset_store.h"
#include "platform/external_uri.h"
#include "platform/navigation_policy.h"
#include "platform/page_downloads.h"
#include "platform/page_menu.h"
#include "platform/page_scripts.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kalvo::platform {
namespace {

template <class T> struct GObjectUnref {
  void operator()(T* object) const {
    if (object)
      g_object_unref(object);
  }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// The page is local, and a mail's links are only ever handed to the desktop. WebKit's speculative
// connections would still reach out to hosts nobody asked for: with "LinkPreconnect" on, asking
// for a link's navigation opens a connection to its host while the policy is decided, even when
// the answer is to ignore it. Off with all of them.
void disable_speculative_connections(WebKitSettings* settings) {
  constexpr std::string_view kSpeculative[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                               "LinkDNSPrefetch", "LinkPrefetch"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features, index);
    const std::string_view name = webkit_feature_get_identifier(feature);
    if (std::ranges::find(kSpeculative, name) != std::end(kSpeculative))
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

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

class Desktop;

class DesktopWindowHandle final : public WindowHandle {
public:
  explicit DesktopWindowHandle(std::weak_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
  void emit_event(std::string_view event, std::string payload_json) override;
  void show_main_window() override;

private:
  std::weak_ptr<Desktop> desktop_;
};

// Where an answer goes: the relay of one page life, and the request's number within it.
struct RequestAddress {
  std::string page_life;
  std::string id;
};

// The one reply a request is owed. Whoever answers first wins; if every copy of the responder is
// dropped unanswered, the page still gets an answer instead of a promise that never settles.
struct ReplyState {
  ReplyState(std::weak_ptr<Desktop> desktop, RequestAddress address, std::string command)
      : desktop(std::move(desktop)), address(std::move(address)), command(std::move(command)) {}
  ~ReplyState() {
    answer(CommandAnswer{false, fmt::format("Command {} ended without a reply", command)});
  }
  void answer(CommandAnswer reply);

  std::weak_ptr<Desktop> desktop;
  RequestAddress address;
  std::string command;
  std::atomic<bool> answered{false};
};

class Desktop : public std::enable_shared_from_this<Desktop> {
public:
  Desktop(const AppContext& context, CommandHandler handler, common::ThreadPool& workers,
          const DesktopOptions& options)
      : context_(context), assets_(context.assets),
        handler_(std::make_shared<const CommandHandler>(std::move(handler))), workers_(workers),
        options_(options) {}

  ~Desktop() {
    for (gpointer object :
         {static_cast<gpointer>(window_), static_cast<gpointer>(view_),
          static_cast<gpointer>(web_context_.get()), static_cast<gpointer>(content_.get())}) {
      if (object)
        g_signal_handlers_disconnect_by_data(object, this);
    }
    if (window_)
      gtk_widget_destroy(window_);
  }

  // The window belongs to `application`, which must outlive it.
  void create_window(GtkApplication* application);
  void load_page();

  // Hands `answer` to the relay of the page life that asked; a page that has reloaded since, or is
  // still loading, drops it.
  void answer_page(const RequestAddress& address, const CommandAnswer& answer);
  void deliver_event(const std::string& event, const std::string& payload);
  void present();

private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // no second window, ever
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Desktop*>(self)->view_;
  }
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer downloads_folder);

  void serve_asset(WebKitURISchemeRequest* request);
  void handle_message(JSCValue* message);
  CommandAnswer window_op(const std::string& op, const std::string& attention);
  void call_relay(std::string_view call, GVariant* arguments);
  bool page_is_ours() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_app_origin(uri);
  }
  void set_window_icons();

  const AppContext& context_;
  AssetStore assets_;
  std::shared_ptr<const CommandHandler> handler_;
  // Outlives this object. A job holds no pointer into it, only the shared handler and weak
  // references, so it may run on after the window is gone.
  common::ThreadPool& workers_;
  DesktopOptions options_;
  std::shared_ptr<DesktopWindowHandle> window_handle_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;   // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr; // owned by window_
};

void ReplyState::answer(CommandAnswer reply) {
  if (answered.exchange(true))
    return;
  post_to_main([desktop = desktop, address = address, reply = std::move(reply)] {
    if (auto live = desktop.lock())
      live->answer_page(address, reply);
  });
}

void DesktopWindowHandle::emit_event(std::string_view event, std::string payload_json) {
  post_to_main([desktop = desktop_, event = std::string(event), payload = std::move(payload_json)] {
    if (auto live = desktop.lock())
      live->deliver_event(event, payload);
  });
}

void DesktopWindowHandle::show_main_window() {
  post_to_main([desktop = desktop_] {
    if (auto live = desktop.lock())
      live->present();
  });
}

void Desktop::create_window(GtkApplication* application) {
  window_handle_ = std::make_shared<DesktopWindowHandle>(weak_from_this());

  web_context_.reset(webkit_web_context_new());
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request,
                                         this, nullptr);
  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(on_download_started), this);
  if (options_.allow_automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }

  content_.reset(webkit_user_content_manager_new());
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
  if (!options_.test_page_script.empty()) {
    auto* test = webkit_user_script_new(
        options_.test_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  disable_speculative_connections(settings.get());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content_.get(), "settings",
                                       settings.get(), "is-controlled-by-automation",
                                       options_.allow_automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Asked for by a WebDriver client closing its window; a page cannot close a window it did not
  // open, so nothing else gets here.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* desktop = static_cast<Desktop*>(self);
                     if (desktop->window_)
                       gtk_widget_destroy(desktop->window_);
                   }),
                   this);

  const auto& spec = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(window_);
  // Gives the window the application's identity on the desktop (its id on Wayland, the properties
  // a shell matches to the desktop entry on X11).
  gtk_window_set_application(window, application);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_role(window, spec.label.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorated);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_window_icons();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* desktop = static_cast<Desktop*>(self);
                     desktop->window_ = nullptr;
                     desktop->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  if (spec.visible) {
    gtk_widget_show_all(window_);
    if (spec.focused)
      gtk_window_present(window);
  }
}

PageMenuItem page_menu_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item))
    return PageMenuItem::separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
  case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    return PageMenuItem::back;
  case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    return PageMenuItem::forward;
  case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    return PageMenuItem::stop;
  case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    return PageMenuItem::reload;
  case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    return PageMenuItem::cut;
  case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    return PageMenuItem::copy;
  case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    return PageMenuItem::paste;
  case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    return PageMenuItem::select_all;
  default:
    return PageMenuItem::other;
  }
}

gboolean Desktop::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<PageMenuItem> kinds;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    items.push_back(item);
    kinds.push_back(page_menu_item(item));
  }
  const auto kept = kept_page_menu_items(kinds);
  // The menu owns its items: hold the kept ones while it is emptied and filled again.
  for (std::size_t index : kept)
    g_object_ref(items[index]);
  webkit_context_menu_remove_all(menu);
  for (std::size_t index : kept) {
    webkit_context_menu_append(menu, items[index]);
    g_object_unref(items[index]);
  }
  // TRUE shows no menu at all.
  return kept.empty() ? TRUE : FALSE;
}

void Desktop::set_window_icons() {
  GList* icons = nullptr;
  for (const char* path : {"/favicon-16.png", "/favicon-32.png", "/favicon-48.png",
                           "/favicon-64.png", "/favicon-128.png", "/favicon-256.png"}) {
    const auto* asset = assets_.find(path);
    if (!asset)
      continue;
    auto bytes = AssetStore::read(*asset);
    if (!bytes)
      continue;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const auto* data = reinterpret_cast<const guchar*>(bytes->data());
    if (gdk_pixbuf_loader_write(loader.get(), data, bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }
  if (icons) {
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  }
}

void Desktop::load_page() {
  const std::string uri = std::string(kAppOrigin) + context_.window.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Desktop::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Desktop*>(self)->serve_asset(request);
}

void Desktop::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer = answer_asset_request(
      assets_, uri && is_app_origin(uri) ? webkit_uri_scheme_request_get_path(request) : nullptr,
      context_.content_security_policy);
  if (!answer.problem.empty())
    std::fprintf(stderr, "kalvo: %s\n", answer.problem.c_str());
  std::string body = std::move(answer.body);
  const std::string& mime = answer.content_type;
  const auto size = static_cast<gint64>(body.size());
  auto* text = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      text));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string reason(answer.reason);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              answer.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void Desktop::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                gpointer self) {
  static_cast<Desktop*>(self)->handle_message(webkit_javascript_result_get_js_value(message));
}

void Desktop::handle_message(JSCValue* message) {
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
  workers_.post([handler = handler_, window = window_handle_, command = std::move(command),
                 args = std::move(args), responder = std::move(responder)]() mutable {
    if (!(*handler)(command, args, window, responder))
      responder(CommandAnswer{false, fmt::format("Command {} not found", command)});
  });
}

CommandAnswer Desktop::window_op(const std::string& op, const std::string& attention) {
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

void Desktop::answer_page(const RequestAddress& address, const CommandAnswer& answer) {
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

void Desktop::deliver_event(const std::string& event, const std::string& payload) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(valid_utf8(event).c_str()));
  g_variant_dict_insert_value(&arguments, "payload",
                              g_variant_new_string(valid_utf8(payload).c_str()));
  call_relay(kDeliverEventCall, g_variant_dict_end(&arguments));
}

void Desktop::call_relay(std::string_view call, GVariant* arguments) {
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

void Desktop::present() {
  if (!window_)
    return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

gboolean Desktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                        ? NavigationKind::new_window
                        : NavigationKind::load;
  switch (
      decide_navigation(uri ? uri : "", kind, webkit_navigation_action_is_user_gesture(action))) {
  case NavigationVerdict::allow:
    webkit_policy_decision_use(decision);
    break;
  case NavigationVerdict::open_external:
    webkit_policy_decision_ignore(decision);
    if (auto opened = open_in_browser(uri); !opened)
      std::fprintf(stderr, "kalvo: %s\n", opened.error().c_str());
    break;
  case NavigationVerdict::refuse:
    webkit_policy_decision_ignore(decision);
    break;
  }
  return TRUE;
}

void Desktop::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  // A download may outlive the window: it holds its own copy of the folder, not this object.
  g_signal_connect_data(
      download, "decide-destination", G_CALLBACK(on_decide_destination),
      new std::filesystem::path(static_cast<Desktop*>(self)->options_.downloads_folder),
      [](gpointer folder, GClosure*) { delete static_cast<std::filesystem::path*>(folder); },
      GConnectFlags{});
  // A download that fails leaves nothing behind under the name it was given.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* failed, GError*, gpointer) {
                     if (const char* uri = webkit_download_get_destination(failed)) {
                       GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
                       if (path)
                         g_unlink(path.get());
                     }
                   }),
                   nullptr);
}

gboolean Desktop::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer downloads_folder) {
  const auto& folder = *static_cast<const std::filesystem::path*>(downloads_folder);
  if (folder.empty()) {
    std::fprintf(stderr, "kalvo: download refused: no Downloads folder\n");
    webkit_download_cancel(download);
    return TRUE;
  }
  auto reserved = reserve_download_file(folder, suggested_name ? suggested_name : "");
  if (!reserved) {
    std::fprintf(stderr, "kalvo: download: %s\n", reserved.error().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(reserved->c_str(), nullptr, nullptr));
  if (!uri) {
    std::filesystem::remove(*reserved);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file is the one just made for this download; only it may be written over.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void Desktop::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
  auto* desktop = static_cast<Desktop*>(self);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, desktop->context_.identity.package_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

} // namespace

std::string no_display_text(const char* display, const char* wayland_display) {
  constexpr const char* kHint = "para rodar sem tela, use xvfb-run -a ./scripts/run";
  const bool has_display = display && *display;
  const bool has_wayland = wayland_display && *wayland_display;
  if (!has_display && !has_wayland)
    return fmt::format("nenhuma tela gráfica disponível (DISPLAY não está definido); {}", kHint);
  return fmt::format("não foi possível abrir a tela gráfica \"{}\"; {}",
                     has_display ? display : wayland_display, kHint);
}

Result<int> run_desktop(const AppContext& context, const SetupHook& setup, CommandHandler handler,
                        common::ThreadPool& workers, const DesktopOptions& options) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland))
    return fail(no_display_text(display, wayland));
  static std::once_flag named;
  std::call_once(named, [&] {
    // The window's class (both of its names) is the identifier, which names the desktop entry
    // too: the desktop matches the two by it.
    g_set_prgname(context.identity.identifier.c_str());
    g_set_application_name(context.identity.product_name.c_str());
  });
  if (!gtk_init_check(nullptr, nullptr))
    return fail(no_display_text(display, wayland));
  // After the start of GTK, which derives a class of its own from the program's name.
  gdk_set_program_class(context.identity.identifier.c_str());

  GObjectPtr<GtkApplication> application(
      gtk_application_new(context.identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  auto* app = G_APPLICATION(application.get());
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::string text = error ? error->message : "";
    g_clear_error(&error);
    return fail(std::move(text));
  }
  if (g_application_get_is_remote(app)) {
    // Hands the start to the running instance, which presents its window, and waits until the
    // request has left.
    g_application_run(app, 0, nullptr);
    std::fwrite(kAlreadyRunningText.data(), 1, kAlreadyRunningText.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }

  // The first activation is this process's own start and runs the window's loop inside it; every
  // later one is another start in the session, which asks for this window instead.
  struct Start {
    std::function<void()> run;
    std::weak_ptr<Desktop> desktop;
    bool started = false;
  } start;
  Result<void> outcome;
  start.run = [&] {
    if (options.first_instance) {
      if (auto claimed = options.first_instance(); !claimed) {
        outcome = claimed.take_error();
        return;
      }
    }
    auto desktop = std::make_shared<Desktop>(context, std::move(handler), workers, options);
    start.desktop = desktop;
    desktop->create_window(application.get());
    if (auto ready = setup(); !ready) {
      outcome = ready.take_error();
      return;
    }
    desktop->load_page();
    gtk_main();
  };
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* start = static_cast<Start*>(data);
                     if (start->started) {
                       if (auto live = start->desktop.lock())
                         live->present();
                       return;
                     }
                     start->started = true;
                     start->run();
                   }),
                   &start);
  // Unregisters from the bus when it returns, which the application's end needs.
  g_application_run(app, 0, nullptr);
  g_signal_handlers_disconnect_by_data(app, &start);
  if (!outcome)
    return outcome.take_error();
  return 0;
}

} // namespace kalvo::platform
