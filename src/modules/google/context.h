#pragma once

// What the Google sign-in and every Google call are handed instead of reaching for it. The
// composition root makes one from its services; a test makes one of fakes.

#include "common/clock.h"
#include "modules/google/callback_listener.h"
#include "modules/google/endpoints.h"
#include "modules/net/http.h"
#include "modules/settings/context.h"

namespace kalvo::google {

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
};

} // namespace kalvo::google
