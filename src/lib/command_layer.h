#pragma once

// The headless command layer: a command name and the JSON text of its arguments in, exactly one
// reply out. The desktop window and the tests both serve the page's requests through it.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "modules/notifications/event_sink.h"

namespace kalvo::lib {

// What a command may ask of the running application: events to the page and window operations.
// The desktop layer implements it; tests use a recording fake. It is the modules' event sink, so a
// command row hands it down as it is.
using AppHandle = notifications::EventSink;

struct CommandReply {
  bool ok = false;
  // ok: the compact JSON result. Otherwise the error text (the bridge hands it to the page as a
  // string).
  std::string body;
};

using ReplyFn = std::function<void(CommandReply)>;

struct AppServices;
struct CommandEntry;

class CommandLayer {
public:
  // Serves the 47 commands with `services`, which must outlive the layer.
  explicit CommandLayer(const AppServices& services);
  // Serves another table of commands (sorted by name); for tests of the mechanics.
  CommandLayer(const AppServices& services, std::span<const CommandEntry> table);
  ~CommandLayer();
  CommandLayer(const CommandLayer&) = delete;
  CommandLayer& operator=(const CommandLayer&) = delete;

  // Serves one request. Returns false, without replying, when `name` is not a command; the caller
  // then answers "Command {name} not found". Otherwise `reply` is called exactly once, on this
  // thread for the synchronous commands and later on a worker for the asynchronous ones.
  bool dispatch(std::string_view name, std::string_view args_json, std::shared_ptr<AppHandle> app,
                ReplyFn reply);

  // Waits until no asynchronous command runs or waits to run, at most `timeout` or until
  // `deadline`. True when none does.
  bool wait_idle(std::chrono::milliseconds timeout);
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kalvo::lib
