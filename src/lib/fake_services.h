#pragma once

// For tests: application services made of fakes, so no command reaches the desktop's credential
// store, the user's data folder, Google, the user's browser or the desktop's notifications. The
// data folder is a temporary one; Google is a fake HTTP server in the test process (plain http on
// loopback), the browser runs the test's script, and notifications are only recorded.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_services.h"
#include "lib/command_layer.h"
#include "modules/net/curl_transport.h"
#include "modules/settings/test_support.h"
#include "platform/credential_store_memory.h"
#include "platform/recording_notifier.h"
#include "tests/support/clock.h"
#include "tests/support/environment.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kalvo::lib::testing {

// An application handle that records what the commands asked of the window, in order: an event
// as "{name} {payload}", a window request as "show_main_window". Callable from any thread.
class RecordingAppHandle final : public AppHandle {
public:
  void emit_event(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(event) + " " + payload_json);
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("show_main_window");
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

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
  platform::RecordingNotifier notifier;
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
      // Records each notification with its handler; a test presses its buttons by hand.
      .notifier = notifier,
  };
};

} // namespace kalvo::lib::testing
