#include "modules/notifications/new_message_event.h"

namespace kalvo::notifications {

void emit_new_message_event(EventSink* sink, const records::CachedMessage& message) noexcept {
  if (!sink)
    return;
  try {
    sink->emit_event(kNewMessageEvent, records::write_cached_message_reply(message));
  } catch (...) {
    // The page may be gone or the payload may not be written; neither concerns the caller.
  }
}

} // namespace kalvo::notifications
