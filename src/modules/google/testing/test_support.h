#pragma once

// What the Google tests share: a temporary profile with its settings context, a clock standing
// at a known second, a fake Google (token endpoint and Gmail API) in the test process, the real
// HTTP transport trusting only the test CA, and the context made of them.

#include <chrono>
#include <cstdint>
#include <string>

#include "modules/google/context.h"
#include "modules/net/testing/test_support.h"
#include "modules/settings/testing/test_support.h"
#include "tests/support/clock.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_ca.h"

namespace kalvo::google::testing {

// The clock's second; it stands 0.7 s past it, which every expiry must drop.
inline constexpr std::int64_t kNow = 1'700'000'000;

using net::testing::test_ca_transport;

struct GoogleFixture : settings::testing::FakeTempSettings {
  test_support::FixedClock clock{
      common::SystemTime{std::chrono::seconds(kNow) + std::chrono::milliseconds(700)}};
  test_support::FakeHttpServer google;
  GoogleEndpoints endpoints{
      .authorization = google.url("/o/oauth2/v2/auth"),
      .token = google.url("/token"),
      .gmail_api_base = google.url("/gmail/v1"),
  };
  BrowserOpener open_browser = [](std::string_view) -> Result<void> {
    return fail("nenhum navegador neste teste");
  };
  // Short, so a stalled answer fails a test quickly.
  GoogleRequestLimits token_limits{std::chrono::seconds(5), kTokenRequestLimits.max_response_bytes};
  GoogleRequestLimits gmail_limits{std::chrono::seconds(5), kGmailRequestLimits.max_response_bytes};
  GoogleRequestLimits gmail_attachment_limits{std::chrono::seconds(5),
                                              kGmailAttachmentRequestLimits.max_response_bytes};

  Context context() {
    return Context{
        .settings = settings,
        .clock = clock,
        .http = test_ca_transport(),
        .endpoints = endpoints,
        .open_browser = open_browser,
        .sign_in_wait = {},
        .token_limits = token_limits,
        .gmail_limits = gmail_limits,
        .gmail_attachment_limits = gmail_attachment_limits,
    };
  }

  std::string settings_path() const {
    return (profile.path() / "Kalvo" / "settings.json").string();
  }
};

} // namespace kalvo::google::testing
