#pragma once

// The scripts the desktop layer adds to the page, top frame of its own origin only.
//
// The page's world gets `window.kalvoBridge` (invoke, listen, window operations, the frozen
// `capabilities` of this shell). It cannot reach the native message handler itself: that lives
// in a separate script world, which only these scripts enter, and the two talk through DOM
// events whose details are JSON texts. A frame inside the page (a mail body) therefore has no
// way to send a command.

#include <string_view>

namespace kalvo::platform {

// The script world that holds the message handler and the relay.
inline constexpr const char* kBridgeWorld = "kalvo-bridge";
// The message handler's name in that world.
inline constexpr const char* kBridgeHandler = "kalvo";

extern const std::string_view kPageBridgeScript;
extern const std::string_view kRelayScript;
// Run in the relay world with the arguments `life` (the page life that asked), `id`, `ok` ("true"
// or "false") and `body` (a JSON text, or the error text).
extern const std::string_view kAnswerRequestCall;
// Run in the relay world with the arguments `event` and `payload` (a JSON text).
extern const std::string_view kDeliverEventCall;

} // namespace kalvo::platform
