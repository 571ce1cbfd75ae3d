#pragma once

// The announcement of newly synchronised inbox mail to the page.

#include <string_view>

#include "modules/notifications/event_sink.h"
#include "records/mail_results.h"

namespace kalvo::notifications {

inline constexpr std::string_view kNewMessageEvent = "mail-sync-new-message";

// Emits "mail-sync-new-message" with the message in its compact form. No sink (no window):
// nothing. A failure to deliver, and a failure to write the payload, are ignored: an announcement
// never fails the synchronisation that makes it.
void emit_new_message_event(EventSink* sink, const records::CachedMessage& message) noexcept;

} // namespace kalvo::notifications
