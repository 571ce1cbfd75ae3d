#pragma once

// What the Google sign-in and every Google call are handed instead of reaching for it. The
// composition root makes one from its services; a test makes one of fakes.

#include <chrono>
#include <cstddef>

#include "common/clock.h"
#include "modules/google/callback_listener.h"
#include "modules/google/endpoints.h"
#include "modules/net/http.h"
#include "modules/settings/context.h"

namespace kalvo::google {

// The whole-request time limit and the size cap of one kind of Google request.
struct GoogleRequestLimits {
  std::chrono::milliseconds time_limit;
  std::size_t max_response_bytes;
};

// The token endpoint's answers are small; the Gmail calls of the sign-in get Gmail's limit.
inline constexpr GoogleRequestLimits kTokenRequestLimits{std::chrono::seconds(30), 1024 * 1024};
inline constexpr GoogleRequestLimits kGmailRequestLimits{std::chrono::seconds(25),
                                                         10 * 1024 * 1024};
// Gmail takes attachments of about 25 MB, some 33 MB once in base64url, so their replies get a
// cap of their own; the time limit stays Gmail's.
inline constexpr GoogleRequestLimits kGmailAttachmentRequestLimits{std::chrono::seconds(25),
                                                                   64 * 1024 * 1024};

// The referenced services outlive every call that is given the context.
struct Context {
  // "settings.json", "config.json" and the credential store.
  const settings::Context& settings;
  // Token expiry and the time stamps of results.
  const common::Clock& clock;
  net::HttpTransport& http;
  // Checked before each use: https, or plain http on a loopback host only.
  const GoogleEndpoints& endpoints;
  const BrowserOpener& open_browser;
  // How long a sign-in waits for the browser to come back.
  CallbackWaitLimits sign_in_wait{};
  GoogleRequestLimits token_limits = kTokenRequestLimits;
  GoogleRequestLimits gmail_limits = kGmailRequestLimits;
  GoogleRequestLimits gmail_attachment_limits = kGmailAttachmentRequestLimits;
};

} // namespace kalvo::google
