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
#include "modules/net/tls_stream.h"
#include "modules/rule_actions/testing/recording_mail_backend.h"
#include "modules/settings/testing/test_support.h"
#include "platform/posix_process_runner.h"
#include "platform/testing/recording_notifier.h"
#include "tests/support/clock.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/test_ca.h"

namespace kalvo::lib::testing {

// The commands see `services.settings`, a copy of the inherited `settings` made at construction:
// a test that changes the settings context changes the copy.
struct FakeServices : settings::testing::FakeTempSettings {
  test_support::FixedClock clock{common::SystemTime{}};
  // Google's token endpoint and Gmail API: "/token" and "/gmail/v1/...".
  test_support::FakeHttpServer google;
  // The real transport, trusting only the test CA.
  net::CurlHttpTransport http{
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string())};
  test_support::FakeBrowser browser;
  platform::RecordingNotifier notifier;
  // Records the installers it is asked to start and answers "started".
  test_support::RecordingLauncher launcher;
  // Finds no program at all; a test that starts one hands in a runner with a search path of its
  // own.
  platform::PosixProcessRunner process_runner{""};
  sync::AccountSyncLocks sync_locks;
  rules::NoSyncRulesHook rules_hook;
  // Records what the rules ask of the servers; reaches none.
  rule_actions::testing::RecordingMailBackend mail_backend;
  rule_actions::CancelledRuleRuns cancelled_rule_runs;
  sync::MessageLocks message_locks;
  // IMAP servers in the test process prove themselves with the test CA only.
  net::TlsTrust imap_trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  net::TlsConnector imap_connector{imap_trust};
  AppServices services{
      .settings = settings,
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
      .tls_trust = imap_trust,
      .imap_connector = imap_connector,
      // Records each notification with its handler; a test presses its buttons by hand.
      .notifier = notifier,
      .installer_launcher = launcher,
      .process_runner = process_runner,
      .sync_locks = sync_locks,
      .rules_hook = rules_hook,
      .mail_backend = mail_backend,
      .cancelled_rule_runs = cancelled_rule_runs,
      .message_locks = message_locks,
  };
};

// The members a test puts in place of the fakes' own: each one given replaces its fake.
struct ServiceOverrides {
  platform::CredentialStore* credentials = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::InstallerLauncher* installer_launcher = nullptr;
  const platform::ProcessRunner* process_runner = nullptr;
  rules::SyncRulesHook* rules_hook = nullptr;
  rule_actions::MailBackend* mail_backend = nullptr;
  const net::StreamConnector* imap_connector = nullptr;
};

// `base` with the members `overrides` names replaced. Every referenced service outlives the copy.
inline AppServices with_overrides(const AppServices& base, const ServiceOverrides& overrides) {
  return AppServices{
      .settings =
          {
              .credentials =
                  overrides.credentials ? *overrides.credentials : base.settings.credentials,
              .environment = base.settings.environment,
              .builtin_google_client = base.settings.builtin_google_client,
              .storage = base.settings.storage,
              .before_rename = base.settings.before_rename,
          },
      .clock = base.clock,
      .http = base.http,
      .google_endpoints = base.google_endpoints,
      .open_browser = base.open_browser,
      .google_sign_in_wait = base.google_sign_in_wait,
      .tls_trust = base.tls_trust,
      .imap_connector = overrides.imap_connector ? *overrides.imap_connector : base.imap_connector,
      .notifier = overrides.notifier ? *overrides.notifier : base.notifier,
      .installer_launcher =
          overrides.installer_launcher ? *overrides.installer_launcher : base.installer_launcher,
      .process_runner = overrides.process_runner ? *overrides.process_runner : base.process_runner,
      .sync_locks = base.sync_locks,
      .rules_hook = overrides.rules_hook ? *overrides.rules_hook : base.rules_hook,
      .mail_backend = overrides.mail_backend ? *overrides.mail_backend : base.mail_backend,
      .cancelled_rule_runs = base.cancelled_rule_runs,
      .message_locks = base.message_locks,
  };
}

} // namespace kalvo::lib::testing
