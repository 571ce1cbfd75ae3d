#pragma once

// The desktop layer: the window "main" with its web view over GTK 3 and WebKitGTK, the page's
// origin served from the embedded assets, and the bridge between the page and the commands. This
// and the files it includes are the only code that knows GTK or WebKit.

#include "common/result.h"
#include "common/thread_pool.h"
#include "platform/app_context.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kalvo::platform {

// What a command may ask of the window. Safe to call from any thread, also after the window is
// gone (the call then does nothing).
class WindowHandle {
public:
  virtual ~WindowHandle() = default;
  // Hands the event to the page's listeners; `payload_json` reaches them as a parsed value.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;
  // Shows, unminimizes and focuses the window.
  virtual void show_main_window() = 0;
};

struct CommandAnswer {
  bool ok = false;
  std::string body; // ok: a JSON text; otherwise the error text
};

// Answers one request; call it once, from any thread. Further calls are ignored. A responder
// dropped without being called answers "Command {name} ended without a reply".
using Responder = std::function<void(CommandAnswer)>;

// Serves one request of the page on a worker thread. Returns false, without answering, when
// `name` is no command; the page then gets "Command {name} not found".
using CommandHandler = std::function<bool(std::string_view name, std::string_view args_json,
                                          std::shared_ptr<WindowHandle> window, Responder)>;

// Runs once, after the window exists and before the page is loaded.
using SetupHook = std::function<Result<void>()>;

// The line a second start in the same session prints before it ends, once it has handed the
// start over to the running instance.
inline constexpr std::string_view kAlreadyRunningText =
    "O Kalvo já está aberto: a janela dele foi trazida para a frente.";

struct DesktopOptions {
  // Lets a WebDriver client (WebKitWebDriver) drive the page. Only the tests ask for it.
  bool allow_automation = false;
  // Where the page's downloads are saved (see page_downloads.h); empty refuses them.
  std::filesystem::path downloads_folder;
  // A script a test runs in the page's world at the end of each load of the application's own
  // pages, beside the page's scripts. Only test programs set it; empty adds none.
  std::string test_page_script;
  // Runs once this process is the application's only instance in its session, before the window
  // exists; a failure ends the start with its text and no window. Empty runs nothing.
  SetupHook first_instance;
};

// Opens the display and registers the application under the context's identifier on the session
// bus. When an instance already runs in the session, asks it to show, unminimize and focus its
// window (the running instance does so for every such start), prints kAlreadyRunningText on
// standard output and answers 0. Without a session bus every process is an instance of its own.
// Otherwise runs the options' first_instance hook, creates the window and runs it until it is
// closed, serving the page's requests on `workers`. Fails before any window exists when no display
// can be opened (the text says how to run under Xvfb) or the first_instance hook fails, and with
// the setup hook's own text when that hook fails. Otherwise answers the loop's exit status, 0 for
// a close, as soon as the loop ends: commands still running on `workers` are not waited for, and
// what they answer or emit after the window is gone is dropped. How long they may go on is the
// caller's decision; `workers` must outlive them.
Result<int> run_desktop(const AppContext& context, const SetupHook& setup, CommandHandler handler,
                        common::ThreadPool& workers, const DesktopOptions& options);

// The text for a missing display, given the values of DISPLAY and WAYLAND_DISPLAY (null when
// unset).
std::string no_display_text(const char* display, const char* wayland_display);

} // namespace kalvo::platform
