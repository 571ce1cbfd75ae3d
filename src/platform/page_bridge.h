#pragma once

// The bridge between the page and the commands: the page's scripts and the native message handler
// in the bridge's own script world (see page_scripts.h), each request served on a worker, and
// every answer and event handed back as a call into that world, an answer addressed to the page
// life that asked. No script value of WebKit's is held beyond the signal that handed it over.
//
// The bridge itself lives on the window's thread. The window handle and the responders it hands
// to commands may be used from any thread and outlive it: what they send after it is gone is
// dropped.

#include "common/thread_pool.h"
#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

namespace kalvo::platform {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
  // Makes the content manager with the page's scripts and `test_page_script` (empty adds none).
  // `workers` must outlive every job it is given.
  PageBridge(CommandHandler handler, common::ThreadPool& workers,
             const std::string& test_page_script);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The page's view is made with it; the bridge keeps its own reference.
  WebKitUserContentManager* content_manager() const { return content_.get(); }

  // The window and its view, whose page the bridge serves until the window is destroyed. Call once,
  // before the page is loaded.
  void attach(GtkWidget* window, WebKitWebView* view);

  // Shows, unminimizes and focuses the window; nothing once it is gone.
  void present();

private:
  struct RequestAddress;
  struct ReplyState;
  class Handle;

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                gpointer self);
  void handle_message(JSCValue* message);
  CommandAnswer window_op(const std::string& op, const std::string& attention);
  // Hands `answer` to the relay of the page life that asked; a page that has reloaded since, or is
  // still loading, drops it.
  void answer_page(const RequestAddress& address, const CommandAnswer& answer);
  void deliver_event(const std::string& event, const std::string& payload);
  void call_relay(std::string_view call, GVariant* arguments);
  bool page_is_ours() const;

  std::shared_ptr<const CommandHandler> handler_;
  // A job holds no pointer into the bridge, only the shared handler and weak references, so it
  // may run on after the window is gone.
  common::ThreadPool& workers_;
  std::shared_ptr<Handle> window_handle_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;   // null once destroyed
  WebKitWebView* view_ = nullptr; // owned by window_
};

} // namespace kalvo::platform
