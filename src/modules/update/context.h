#pragma once

// What the updater is handed instead of reaching for it. The composition root makes one from its
// services; a test makes one of fakes, with shorter limits where it needs them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "modules/net/http.h"
#include "modules/settings/context.h"
#include "platform/installer_launcher.h"
#include "records/defaults.h"

namespace kalvo::update {

// 250 MiB: the most an installer may weigh, in the manifest, in its Content-Length and in the
// bytes received.
inline constexpr std::uint64_t kInstallerSizeLimit = 262'144'000;

struct UpdateLimits {
  // One manifest request, body included.
  std::chrono::milliseconds manifest_time_limit{8'000};
  std::size_t manifest_max_bytes = 10 * 1024 * 1024;
  // The installer's request, body included.
  std::chrono::milliseconds download_time_limit{180'000};
  std::uint64_t installer_size_limit = kInstallerSizeLimit;
};

// Redirects are followed only to https, and at most this many.
inline constexpr std::size_t kMaxUpdateRedirects = 5;

// The referenced services outlive every call that is given the context.
struct Context {
  // "config.json" and the environment the download folder is looked up in.
  const settings::Context& settings;
  // The checkedAt of a check.
  const common::Clock& clock;
  // TLS always verified: the manifest's host is what the installer's digest is trusted through.
  net::HttpTransport& http;
  platform::InstallerLauncher& launcher;
  // Used when updates.manifestUrl is blank.
  std::string builtin_manifest_url = records::default_manifest_url();
  UpdateLimits limits{};
};

} // namespace kalvo::update
