#pragma once

// The data folder every benchmark's Kalvo side starts from: a temporary folder prepared as the
// application prepares its own (configuration, settings, cache database), over the real storage,
// with no built-in Google client unless one is handed in.

#include <stdexcept>
#include <utility>

#include "common/builtin_client.h"
#include "modules/settings/storage.h"
#include "modules/settings/testing/temp_settings.h"

namespace kalvo::bench {

// A failure ends the benchmark with its text.
template <class R> void check(const R& result) {
  if (!result)
    throw std::runtime_error(result.error());
}

struct DataFolder : settings::testing::TempSettings {
  explicit DataFolder(common::BuiltinOAuthClient builtin_client = {"", ""})
      : settings::testing::TempSettings(std::move(builtin_client)) {
    check(settings::prepare_app_storage(settings));
  }
};

} // namespace kalvo::bench
