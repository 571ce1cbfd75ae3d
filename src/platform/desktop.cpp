/*
 * Runs one GTK window around a WebKitGTK view and answers the page's requests from the asset store
 * through a custom URI scheme. run_desktop checks the display and registers the application; the
 * first activation then builds a Desktop, calls the setup hook, loads the page and blocks in the
 * GTK main loop until the window is destroyed. WebKit's signals arrive in static functions that
 * get the Desktop, or data of their own, as a bare pointer, so object lifetimes and the order of
 * teardown matter throughout. Navigation, menu and download decisions come from helper functions
 * and are applied to WebKit here.
 */
#include "platform/desktop.h"

#include "common/thread_pool.h"
#include "platform/asset_store.h"
#include "platform/external_uri.h"
#include "platform/gobject_ptr.h"
#include "platform/navigation_policy.h"
#include "platform/page_bridge.h"
#include "platform/page_downloads.h"
#include "platform/page_menu.h"
#include "platform/web_memory.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kalvo::platform {
namespace {

// The page is local, and a mail's links are only ever handed to the desktop. WebKit's speculative
// connections would still reach out to hosts nobody asked for: with "LinkPreconnect" on, asking
// for a link's navigation opens a connection to its host while the policy is decided, even when
// the answer is to ignore it. Off with all of them.
void disable_speculative_connections(WebKitSettings* settings) {
  // Features are matched by identifier while walking WebKit's own list, so a name that the
  // installed WebKit lacks is passed over without an error.
  constexpr std::string_view kSpeculative[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                               "LinkDNSPrefetch", "LinkPrefetch"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features, index);
    const std::string_view name = webkit_feature_get_identifier(feature);
    if (std::ranges::find(kSpeculative, name) != std::end(kSpeculative))
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  // The list was handed over to this function, and the feature pointers taken from it are not used
  // past this point.
  webkit_feature_list_unref(features);
}

// Lives in a shared_ptr inside run_desktop, while the signal handlers hold it as a raw pointer.
// The calls go in the order create_window, load_page, and create_window works only once because it
// moves the command handler away.
class Desktop {
public:
  Desktop(const AppContext& context, CommandHandler handler, common::ThreadPool& workers,
          const DesktopOptions& options)
      : context_(context), assets_(context.assets), handler_(std::move(handler)), workers_(workers),
        options_(options) {}

  // The handlers go first because destroying the window emits "destroy", whose handler calls
  // gtk_main_quit. When the setup hook fails, the window exists but no main loop runs yet, so that
  // call must not happen. After a normal close window_ and view_ are already null and only the web
  // context is left to disconnect.
  ~Desktop() {
    for (gpointer object : {static_cast<gpointer>(window_), static_cast<gpointer>(view_),
                            static_cast<gpointer>(web_context_.get())}) {
      if (object)
        g_signal_handlers_disconnect_by_data(object, this);
    }
    if (window_)
      gtk_widget_destroy(window_);
  }

  // The window belongs to `application`, which must outlive it.
  void create_window(GtkApplication* application);
  // Needs the view that create_window makes, and the window must not have been closed since.
  void load_page();
  // Shows, unminimizes and focuses the window; nothing once it is gone.
  void present();

private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // no second window, ever
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  // The session asks for a web view to drive; it gets the window's own one, so a client works on
  // the page the user would see.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Desktop*>(self)->view_;
  }
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer downloads_folder);

  void serve_asset(WebKitURISchemeRequest* request);
  void set_window_icons();

  // Held by reference: the caller's context must stay alive as long as this object, since asset
  // requests read the content security policy from it long after construction.
  const AppContext& context_;
  AssetStore assets_;
  CommandHandler handler_; // until the bridge takes it
  // Outlives this object and every job the bridge gives it.
  common::ThreadPool& workers_;
  DesktopOptions options_;
  GObjectPtr<WebKitWebContext> web_context_;
  // Empty until create_window runs, which is why present checks it.
  std::shared_ptr<PageBridge> bridge_;
  GtkWidget* window_ = nullptr;   // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr; // owned by window_
};

// Builds from the inside out: web context and scheme, then the bridge, then the view that needs
// both, then the window around the view. Nothing is loaded here, so the setup hook can still run
// before the page makes its first request.
void Desktop::create_window(GtkApplication* application) {
  web_context_ = new_page_web_context();
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  const std::string scheme(kAppScheme);
  // WebKit then treats the scheme as it does HTTPS, so the page's own resources do not count as
  // insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), on_scheme_request,
                                         this, nullptr);
  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(on_download_started), this);
  if (options_.allow_automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }

  // Made before the view because the view takes the bridge's content manager at construction. The
  // handler is moved out here, leaving handler_ unusable.
  bridge_ = std::make_shared<PageBridge>(std::move(handler_), workers_, options_.test_page_script);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  disable_speculative_connections(settings.get());

  // The web context, the content manager and the automation flag can be set only while the view is
  // being constructed, so they are passed here and not through setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", bridge_->content_manager(),
                                       "settings", settings.get(), "is-controlled-by-automation",
                                       options_.allow_automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  // Asked for by a WebDriver client closing its window; a page cannot close a window it did not
  // open, so nothing else gets here.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* desktop = static_cast<Desktop*>(self);
                     // The window may already be gone, in which case there is nothing to destroy.
                     // Otherwise this ends in the "destroy" handler below, the same path as a
                     // close by the user.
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
  // Only GDK_HINT_MIN_SIZE is passed along, so GTK reads the two minimum fields and ignores the
  // zeros in the others.
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorated);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_window_icons();
  // The view starts with a floating reference, which the container takes over. From here on the
  // window owns the view, and destroying the window destroys both.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* desktop = static_cast<Desktop*>(self);
                     // Both pointers are cleared before the loop is told to quit, so neither the
                     // destructor nor a late "close" signal touches the destroyed widgets.
                     // gtk_main_quit then lets the gtk_main call in run_desktop return.
                     desktop->window_ = nullptr;
                     desktop->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  bridge_->attach(window_, view_);
  // With visible off, the window and view exist but stay hidden until something presents them;
  // focused has no effect in that case.
  if (spec.visible) {
    gtk_widget_show_all(window_);
    if (spec.focused)
      gtk_window_present(window);
  }
}

// Maps WebKit's stock actions onto the kinds that kept_page_menu_items decides on. Separators are
// tested first because they carry no stock action and would otherwise end up as other.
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
  // The two vectors run in parallel: kinds[i] describes items[i]. The filter sees only the kinds
  // and answers indices, so a result of {0, 2} puts items[0] and items[2] back, in that order.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<PageMenuItem> kinds;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    items.push_back(item);
    kinds.push_back(page_menu_item(item));
  }
  const auto kept = kept_page_menu_items(kinds);
  // The menu owns its items: hold the kept ones while it is emptied and filled again.
  std::vector<GObjectPtr<WebKitContextMenuItem>> held;
  for (std::size_t index : kept)
    held.push_back(hold_reference(items[index]));
  webkit_context_menu_remove_all(menu);
  for (const auto& item : held)
    webkit_context_menu_append(menu, item.get());
  // TRUE shows no menu at all.
  return kept.empty() ? TRUE : FALSE;
}

// Offers GTK the icon in several sizes. A size that is absent, unreadable or not decodable is
// skipped, and with none left the window's icon list is not touched.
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
    // Closing is what completes the decoding, so the pixbuf is asked for only after both calls
    // succeed.
    if (gdk_pixbuf_loader_write(loader.get(), data, bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      // The pixbuf belongs to the loader, which goes away at the end of this round, so the list
      // takes a reference of its own. g_list_free_full drops it again once GTK has taken what it
      // needs.
      if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      // A GdkPixbufLoader has to be closed before its last reference is dropped, also after a
      // failed write. Closing one that is already closed is harmless.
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
  // A missing URI or one outside the application's origin is passed on as a null path. It thus
  // gets its answer from the same function as an ordinary request, and every request is finished
  // with a response.
  AssetResponse answer = answer_asset_request(
      assets_, uri && is_app_origin(uri) ? webkit_uri_scheme_request_get_path(request) : nullptr,
      context_.content_security_policy);
  // The problem goes to standard error only; the page still receives the status and body of the
  // answer.
  if (!answer.problem.empty())
    std::fprintf(stderr, "kalvo: %s\n", answer.problem.c_str());
  std::string body = std::move(answer.body);
  const std::string& mime = answer.content_type;
  // The size is taken before the body is moved away, because a moved-from string has no dependable
  // length.
  const auto size = static_cast<gint64>(body.size());
  // The GBytes does not copy the text but points into this string, and WebKit may read the stream
  // after this function has returned. The string therefore lives on the heap and is deleted by the
  // callback when the last reference to the bytes goes.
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

void Desktop::present() {
  if (bridge_)
    bridge_->present();
}

// TRUE tells WebKit that the decision was made here, so each verdict must either use or ignore it
// before returning.
gboolean Desktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about a response, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                        ? NavigationKind::new_window
                        : NavigationKind::load;
  // The verdict also depends on whether the user caused the navigation, so a click and a script
  // asking for the same address can be answered differently.
  switch (
      decide_navigation(uri ? uri : "", kind, webkit_navigation_action_is_user_gesture(action))) {
  case NavigationVerdict::allow:
    webkit_policy_decision_use(decision);
    break;
  case NavigationVerdict::open_external:
    // The view stays on its page whether or not the browser opens; a failure to open it is only
    // logged.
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
                     // A cancelled download also emits "failed". One refused before it got a
                     // destination has none to report, so nothing is deleted.
                     if (const char* uri = webkit_download_get_destination(failed)) {
                       GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
                       if (path)
                         g_unlink(path.get());
                     }
                   }),
                   nullptr);
}

// Chooses where a download is saved. Each refusal cancels the download and still returns TRUE, so
// that no other handler picks a place for it.
gboolean Desktop::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer downloads_folder) {
  const auto& folder = *static_cast<const std::filesystem::path*>(downloads_folder);
  if (folder.empty()) {
    std::fprintf(stderr, "kalvo: download refused: no Downloads folder\n");
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file exists on disk from here on, so each later exit has to hand it to the download or
  // delete it.
  auto reserved = reserve_download_file(folder, suggested_name ? suggested_name : "");
  if (!reserved) {
    std::fprintf(stderr, "kalvo: download: %s\n", reserved.error().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(reserved->c_str(), nullptr, nullptr));
  if (!uri) {
    // No destination has been set yet, so the "failed" handler could not find this file; it has to
    // be removed here.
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
  // The session keeps its own reference to the info, so the one made here is released right after.
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

} // namespace

// An empty value counts as unset. With DISPLAY empty and WAYLAND_DISPLAY "wayland-0" the text
// names "wayland-0"; with both set it names DISPLAY's value; with neither it says that no display
// is available.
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
  // Uses the same test for empty values as no_display_text, so this exit yields the text for no
  // display at all, while the one after gtk_init_check names the display that could not be opened.
  if (!(display && *display) && !(wayland && *wayland))
    return fail(no_display_text(display, wayland));
  // GLib accepts the application name once per process and warns on a second call, so the flag
  // lets run_desktop be called again.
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
  // Registering explicitly, ahead of g_application_run, settles whether this process is the first
  // instance before any hook runs or window is made.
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
    // Shared between the "activate" handler and this function. It lives on this stack frame, so
    // the handler must be disconnected before the function returns.
    std::function<void()> run;
    // Weak, so that the handler does not keep the window's object alive once run has ended; a
    // later activation then finds nothing to present.
    std::weak_ptr<Desktop> desktop;
    bool started = false;
  } start;
  // Carries an error out of the activation, since a signal handler has no result to return it in.
  // It stays a success when both hooks pass.
  Result<void> outcome;
  // The captures by reference hold because run is called only from within g_application_run below,
  // while this frame is alive. It moves the command handler, so it must run only once.
  start.run = [&] {
    if (options.first_instance) {
      if (auto claimed = options.first_instance(); !claimed) {
        outcome = claimed.take_error();
        return;
      }
    }
    // This local is the lasting owner. When the setup hook fails, leaving the lambda destroys the
    // window, which has not loaded a page yet.
    auto desktop = std::make_shared<Desktop>(context, std::move(handler), workers, options);
    start.desktop = desktop;
    desktop->create_window(application.get());
    if (auto ready = setup(); !ready) {
      outcome = ready.take_error();
      return;
    }
    desktop->load_page();
    // A loop nested inside the activation: it also delivers later activations, and it returns when
    // the window is destroyed. After that no window holds the application any more, so
    // g_application_run ends as well.
    gtk_main();
  };
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* start = static_cast<Start*>(data);
                     if (start->started) {
                       if (auto live = start->desktop.lock())
                         live->present();
                       return;
                     }
                     // Set before run, which blocks for the window's whole life. If it were set
                     // afterwards, a second start arriving in the nested loop would call run
                     // again.
                     start->started = true;
                     start->run();
                   }),
                   &start);
  // Unregisters from the bus when it returns, which the application's end needs.
  g_application_run(app, 0, nullptr);
  // The application object outlives start, because it was declared earlier, so the pointer to
  // start must not stay connected.
  g_signal_handlers_disconnect_by_data(app, &start);
  if (!outcome)
    return outcome.take_error();
  return 0;
}

} // namespace kalvo::platform
