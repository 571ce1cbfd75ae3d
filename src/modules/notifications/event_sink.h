#pragma once

// Where the native side's events go: the page in the window. Modules cannot see the command
// layer's application handle; the command row adapts that handle to this interface and hands
// it down. No sink (a command run without a window) means nothing is emitted.

#include <string>
#include <string_view>

namespace kalvo::notifications {

class EventSink {
public:
  virtual ~EventSink() = default;
  // Sends the named event with a compact JSON payload to the page. May be called from any
  // thread; a failure to deliver is the sink's to swallow.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;
  // Shows, unminimizes and focuses the main window, each step's failure ignored.
  virtual void show_main_window() = 0;
};

} // namespace kalvo::notifications
