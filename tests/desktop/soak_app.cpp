// The program as the soak test runs it when the page drives itself: the real start-up and
// services, with the script in the file named by the one argument as the test page script, and
// no WebDriver. Each title the page takes that starts with "kalvo-soak " goes to standard output
// on a line of its own; once a title starts with "kalvo-soak done", the window is closed and the
// program ends as after a close by the user.

#include "lib/run.h"
#include "main_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr std::string_view kReport = "kalvo-soak ";
constexpr std::string_view kDone = "kalvo-soak done";

void on_title(GObject* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (!title || !std::string_view(title).starts_with(kReport))
    return;
  std::printf("%s\n", title);
  std::fflush(stdout);
  if (std::string_view(title).starts_with(kDone)) {
    // Closed from the loop, not from inside the view's own notification.
    g_idle_add(
        [](gpointer view) -> gboolean {
          gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
          return G_SOURCE_REMOVE;
        },
        view);
  }
}

// Polled from the run's own loop until the window and its view exist; then the title is watched.
gboolean watch_title(gpointer) {
  WebKitWebView* view = kalvo::desktop_test::find_main_web_view();
  if (!view)
    return G_SOURCE_CONTINUE;
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRIPT\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream script;
  script << file.rdbuf();
  if (!file || script.str().empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  g_timeout_add(100, watch_title, nullptr);
  return kalvo::lib::run(kalvo::lib::RunOptions{.test_page_script = script.str()});
}
