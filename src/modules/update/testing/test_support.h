#pragma once

// What the updater's tests share: a temporary profile whose data and cache folders live in it, the
// settings context over it, a fixed clock, the fake update server over TLS with the real
// transport trusting only the test CA, a recording launcher and a recording event sink.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "modules/net/testing/test_support.h"
#include "modules/settings/config_store.h"
#include "modules/settings/testing/test_support.h"
#include "modules/update/context.h"
#include "platform/credential_store_memory.h"
#include "tests/support/clock.h"
#include "tests/support/environment.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_update_server.h"
#include "tests/support/recording_launcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kalvo::update::testing {

using net::testing::test_ca_transport;

struct UpdateFixture {
  test_support::TempDir profile;
  test_support::MapEnvironment environment{{
      {"LOCALAPPDATA", profile.file("data")},
      {"XDG_CACHE_HOME", profile.file("cache")},
  }};
  platform::MemoryCredentialStore credentials;
  settings::testing::FakeStorageServices storage;
  settings::Context settings{
      .credentials = credentials,
      .environment = environment,
      .builtin_google_client = {"built-in-id", "built-in-secret"},
      .storage = storage,
      .before_rename = {},
  };
  test_support::FixedClock clock{common::SystemTime{std::chrono::seconds(1'750'000'000)}};
  test_support::FakeUpdateServer server;
  test_support::RecordingLauncher launcher;
  test_support::EventRecorder app;
  // Short enough that a stalled answer fails a test quickly.
  UpdateLimits limits{.manifest_time_limit = std::chrono::seconds(5),
                      .manifest_max_bytes = 10 * 1024 * 1024,
                      .download_time_limit = std::chrono::seconds(20),
                      .installer_size_limit = kInstallerSizeLimit};

  Context context() {
    return Context{.settings = settings,
                   .clock = clock,
                   .http = test_ca_transport(),
                   .launcher = launcher,
                   .builtin_manifest_url = server.manifest_url(),
                   .limits = limits};
  }

  std::filesystem::path download_dir() const {
    return profile.path() / "cache" / "Kalvo" / "KalvoUpdate";
  }

  // Writes "config.json" with these update settings.
  void configure(bool enabled, const std::string& manifest_url) {
    auto saved = settings::update_app_config(settings, [&](records::AppConfig& config) {
      config.updates.enabled = enabled;
      config.updates.manifestUrl = manifest_url;
      return Result<void>{};
    });
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
};

} // namespace kalvo::update::testing
