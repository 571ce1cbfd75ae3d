// The window benchmark's subject: the program itself, its real start-up and services, with the
// benchmark's ready script as the test page script. It reports on the descriptor named by its one
// argument when the page is ready and when the window has painted it (window_ready.h), and runs
// until it is ended.
//
//   bench_window_app <report-fd>

#include "lib/run.h"
#include "main_web_view.h"
#include "window_ready.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int report_fd = -1;

// Polled from the run's own loop until the window and its view exist.
gboolean watch_title(gpointer) {
  WebKitWebView* view = kalvo::desktop_test::find_main_web_view();
  if (!view)
    return G_SOURCE_CONTINUE;
  kalvo::bench::report_ready_on_title(view, report_fd);
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s REPORT-FD\n", argv[0]);
    return 2;
  }
  report_fd = std::atoi(argv[1]);
  // The window and its view are made before the run's loop starts, and the page cannot paint
  // before it turns: this timeout is long due by then and finds the view at the first turn.
  g_timeout_add(10, watch_title, nullptr);
  return kalvo::lib::run(
      kalvo::lib::RunOptions{.test_page_script = std::string(kalvo::bench::kReadyScript)});
}
