#pragma once

// For tests: application services made of fakes, so no command reaches the desktop's credential
// store or the user's data folder. The data folder is a temporary one.

#include "lib/app_services.h"
#include "modules/settings/test_support.h"
#include "platform/credential_store_memory.h"
#include "tests/support/clock.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace kalvo::lib::testing {

struct FakeServices {
  test_support::TempDir profile;
  test_support::MapEnvironment environment{{{"LOCALAPPDATA", profile.path().string()}}};
  platform::MemoryCredentialStore credentials;
  settings::testing::FakeStorageServices storage;
  test_support::FixedClock clock{common::SystemTime{}};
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
  };
};

} // namespace kalvo::lib::testing
