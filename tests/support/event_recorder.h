#pragma once

// An application handle for tests: it keeps every event it is given and every window request, in
// order. Callable from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/notifications/event_sink.h"

namespace kalvo::test_support {

class EventRecorder final : public notifications::EventSink {
public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit_event(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(event) + " " + payload_json);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("show_main_window");
    ++window_shows_;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Everything asked, in order: an event as "{name} {payload}", a window request as
  // "show_main_window".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int window_shows() const {
    std::lock_guard lock(mutex_);
    return window_shows_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  int window_shows_ = 0;
};

} // namespace kalvo::test_support
