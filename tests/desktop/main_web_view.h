#pragma once

// For the programs that run the application with a page script of their own and listen to its
// page: the web view of the application's window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kalvo::desktop_test {

// The web view of the first top-level window that holds one; null while there is none.
inline WebKitWebView* find_main_web_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* entry = windows; entry && !view; entry = entry->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry->data));
    if (child && WEBKIT_IS_WEB_VIEW(child))
      view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

} // namespace kalvo::desktop_test
