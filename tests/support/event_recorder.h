#pragma once

// An application handle for tests: it keeps every event it is given, in order, and counts the
// window requests.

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
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    ++window_shows_;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int window_shows() const {
    std::lock_guard lock(mutex_);
    return window_shows_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  int window_shows_ = 0;
};

} // namespace kalvo::test_support
