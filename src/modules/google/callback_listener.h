#pragma once

// The loopback end of a Google sign-in: a listener on the user's own machine that takes the one
// browser redirect carrying the authorization code, answers it with a small page and hands the
// code on. It serves one request per connection and reads its connections side by side.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/google/socket.h"

namespace kalvo::google {

inline constexpr std::string_view kDefaultCallbackPath = "/oauth/google/callback";
// How long the user has to finish signing in once the browser is started.
inline constexpr std::chrono::milliseconds kOAuthCallbackWaitLimit = std::chrono::seconds(180);
// How long one connection may take to send its request line. Browsers open idle speculative
// connections; each is dropped after this long, and none delays the others.
inline constexpr std::chrono::milliseconds kOAuthRequestReadLimit = std::chrono::seconds(3);

struct OAuthCallbackListener {
  std::string redirect_uri; // to send to Google, exactly as it must appear in both requests
  Socket socket;            // bound and listening, not yet accepting
  std::string path;         // the path the callback must have
};

// Binds a loopback listener for `redirect_uri` (trimmed): http(s) on 127.0.0.1, localhost or
// [::1] with an explicit port. Absent or blank: 127.0.0.1 on a port the system picks, with the
// default path.
Result<OAuthCallbackListener>
open_oauth_callback_listener(std::optional<std::string_view> redirect_uri);

// Starts the user's browser on an address. The composition root hands in the desktop's opener;
// tests hand in a fake browser.
using BrowserOpener = std::function<Result<void>(std::string_view url)>;

struct CallbackWaitLimits {
  std::chrono::milliseconds total = kOAuthCallbackWaitLimit; // from the browser's start
  std::chrono::milliseconds per_connection = kOAuthRequestReadLimit;
};

// Opens the browser on `authorization_url` and waits for the redirect to `expected_path` that
// carries `expected_state`; returns its code exactly as sent. The listener is closed on return,
// whatever the outcome. Only a GET of `expected_path` with `expected_state` ends the wait, and the
// state is checked before an error the redirect reports is believed: any other request (empty,
// another method, path or state, unreadable, or cut off) gets the failure page and the wait goes
// on, so no other local program can end the sign-in. Each connection is read for at most
// `limits.per_connection` and 8 KiB; at most 16 are read at once, the oldest giving way to a
// newer one.
Result<std::string> wait_for_oauth_callback(Socket listener, std::string_view expected_path,
                                            std::string_view expected_state,
                                            const std::string& authorization_url,
                                            const BrowserOpener& open_browser,
                                            CallbackWaitLimits limits = {});

// Writes the whole HTTP response with the outcome page (status 200 for failures too).
Result<void> write_oauth_result_page(const Socket& connection, bool success,
                                     std::string_view message);

// `text` with every `c` replaced by `entity`.
std::string escape_html_char(std::string_view text, char c, std::string_view entity);

Error format_callback_bind_error(std::string_view host, std::uint16_t port, std::string_view error);
Error make_callback_without_code_error();

} // namespace kalvo::google
