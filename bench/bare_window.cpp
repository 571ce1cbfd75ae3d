// The window benchmark's base: a bare WebKitGTK window of the application window's size that
// serves one small page from a custom scheme, with nothing else of the program. It reports on the
// descriptor named by its one argument when the page is ready and when the window has painted it
// (window_ready.h), and runs until it is ended.
//
//   bench_bare_window <report-fd>

#include "platform/web_rendering.h"
#include "window_ready.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kScheme = "bare";
constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="pt-BR">
  <head><meta charset="UTF-8" /><title>Kalvo</title></head>
  <body><div id="root" data-init="ready"><p>Kalvo</p></div></body>
</html>
)html";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage.data(), kPage.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kPage.size()), "text/html");
  g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s REPORT-FD\n", argv[0]);
    return 2;
  }
  const int report_fd = std::atoi(argv[1]);
  // The same rendering the program chooses for itself, so the pair differs only by the program.
  kalvo::platform::choose_web_rendering();
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(kalvo::bench::kReadyScript);
  WebKitUserScript* ready =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ready);
  webkit_user_script_unref(ready);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  kalvo::bench::report_ready_on_title(view, report_fd);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kalvo");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_main();
  return 0;
}
