#pragma once

// What the window benchmark's two programs share: the page script that tells when the page is
// ready, and how each program reports it. Both inject the script the same way, as a user script at
// the end of the document, and report the same way, through the page's title, so neither side
// pays for anything the other does not.

#include <webkit2/webkit2.h>

#include <string_view>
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

// Writes one line to the descriptor in `fd` when the view's title says the page is ready.
inline void report_ready_on_title(WebKitWebView* view, int* fd) {
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
                     int* out = static_cast<int*>(data);
                     if (!title || std::string_view(title) != kReadyTitle || *out < 0)
                       return;
                     const char line[] = "ready\n";
                     [[maybe_unused]] auto written = write(*out, line, sizeof line - 1);
                     close(*out);
                     *out = -1;
                   }),
                   fd);
}

} // namespace kalvo::bench
