#pragma once

// For tests: application services made of fakes, so no command reaches the desktop's credential
// store, the user's data folder, Google or the user's browser. The data folder is a temporary
// one; Google is a fake HTTP server in the test process (plain http on loopback), and the
// browser runs the test's script.

#include <chrono>
#include <string_view>

#include "lib/app_services.h"
#include "modules/net/curl_transport.h"
#include "modules/settings/test_support.h"
#include "platform/credential_store_memory.h"
#include "tests/support/clock.h"
#include "tests/support/environment.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kalvo::lib::testing {

struct FakeServices {
  test_support::TempDir profile;
  test_support::MapEnvironment environment{{{"LOCALAPPDATA", profile.path().string()}}};
  platform::MemoryCredentialStore credentials;
  settings::testing::FakeStorageServices storage;
  test_support::FixedClock clock{common::SystemTime{}};
  // Google's token endpoint and Gmail API: "/token" and "/gmail/v1/...".
  test_support::FakeHttpServer google;
  // The real transport, trusting only the test CA.
  net::CurlHttpTransport http{
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string())};
  test_support::FakeBrowser browser;
  sync::AccountSyncLocks sync_locks;
  rules::NoSyncRulesHook rules_hook;
  AppServices services{
      .settings =
          {
              .credentials = credentials,
              .environment = environment,
              .builtin_google_client = {"built-in-id", "built-in-secret"},
              .storage = storage,
              .before_rename = {},
          },
      .clock = clock,
      .http = http,
      .google_endpoints =
          {
              .authorization = google.url("/o/oauth2/v2/auth"),
              .token = google.url("/token"),
              .gmail_api_base = google.url("/gmail/v1"),
          },
      .open_browser = [this](std::string_view url) { return browser.open(url); },
      // Short enough that a browser that never comes back fails a test instead of hanging it.
      .google_sign_in_wait = {std::chrono::seconds(20), std::chrono::seconds(3)},
      // IMAP servers in the test process prove themselves with the test CA only.
      .tls_trust = net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string()),
      .sync_locks = sync_locks,
      .rules_hook = rules_hook,
  };
};

} // namespace kalvo::lib::testing
