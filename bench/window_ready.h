#pragma once

// What the window benchmark's two programs share: the page script that tells when the page is
// ready, and how each program reports it. Both inject the script the same way, as a user script at
// the end of the document, and report the same way, through the page's title, so neither side
// pays for anything the other does not.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>

#include <time.h>
#include <unistd.h>

namespace kalvo::bench {

// Ready: an element with data-init="ready" is in the document (the shell once start-up has
// answered, the bare page at once), and the frame after it has been painted.
inline constexpr std::string_view kReadyScript = R"js((() => {
  if (window !== window.top) return;
  const report = () => requestAnimationFrame(() => setTimeout(() => { document.title = "kalvo-bench ready"; }, 0));
  const ready = () => document.querySelector('[data-init="ready"]');
  if (ready()) return report();
  const observer = new MutationObserver(() => {
    if (!ready()) return;
    observer.disconnect();
    report();
  });
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-init"] });
})();)js";

inline constexpr std::string_view kReadyTitle = "kalvo-bench ready";

// Steady-clock nanoseconds, the clock the benchmark measures by: CLOCK_MONOTONIC is the same
// for every process of the machine.
inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether the window shows more than one colour: read back from the display, every fourth pixel of
// every fourth row. The web view's first frames after the page is ready can be a blank one (all
// black while the web process is still rendering), which is not a screen the user can read.
inline bool window_shows_content(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window)
    return false;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
  if (!pixels)
    return false;
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  bool mixed = false;
  for (int y = 0; y < gdk_pixbuf_get_height(pixels) && !mixed; y += 4) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixels) && !mixed; x += 4) {
      const guchar* pixel = data + y * stride + x * channels;
      mixed = pixel[0] != data[0] || pixel[1] != data[1] || pixel[2] != data[2];
    }
  }
  g_object_unref(pixels);
  return mixed;
}

struct ReadyReport {
  int fd = -1;
  bool ready = false;
  long long drawn_ns = 0; // the latest draw, whose result the pending check reads
  bool checking = false;
  GtkWidget* view = nullptr;
};

// Writes "ready <ns>" to the descriptor in `fd` when the view's title says the page is ready, then
// "painted <ns>" at the first draw of the view after that whose result on the display holds more
// than one colour: the first screen really shown, rendered by the web process (its shaders
// compiled) and handed over, not merely asked for by the page. The descriptor is closed after both.
inline void report_ready_on_title(WebKitWebView* view, int fd) {
  auto* report =
      new ReadyReport{.fd = fd, .view = GTK_WIDGET(view)}; // lives as long as the process
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     auto* report = static_cast<ReadyReport*>(data);
                     const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
                     if (!title || std::string_view(title) != kReadyTitle || report->ready)
                       return;
                     report->ready = true;
                     const std::string line = "ready " + std::to_string(monotonic_ns()) + "\n";
                     [[maybe_unused]] auto written = write(report->fd, line.data(), line.size());
                   }),
                   report);
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                           auto* report = static_cast<ReadyReport*>(data);
                           if (!report->ready || report->fd < 0)
                             return FALSE;
                           report->drawn_ns = monotonic_ns();
                           if (std::exchange(report->checking, true))
                             return FALSE;
                           // Read back once the draw has reached the display, after this frame.
                           g_idle_add(
                               +[](gpointer data) -> gboolean {
                                 auto* report = static_cast<ReadyReport*>(data);
                                 if (window_shows_content(report->view)) {
                                   const std::string line =
                                       "painted " + std::to_string(report->drawn_ns) + "\n";
                                   [[maybe_unused]] auto written =
                                       write(report->fd, line.data(), line.size());
                                   close(report->fd);
                                   report->fd = -1;
                                 }
                                 report->checking = false;
                                 return G_SOURCE_REMOVE;
                               },
                               report);
                           return FALSE;
                         }),
                         report);
}

} // namespace kalvo::bench
