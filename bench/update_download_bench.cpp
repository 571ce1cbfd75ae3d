// The installer download against a bare libcurl download of the same bytes: a 200 MiB installer
// from the local HTTPS server, streamed through the updater (HTTP layer, private folder, running
// SHA-256, progress, checks, rename, a launcher that starts nothing) and, in the same run, by
// libcurl alone into a file with SHA-256 fed in its write callback. Both flush the file to disk.
// Prints the median times, their ratio and the growth of resident memory during the updater's
// run. Run by hand:
//   ./build-bench/bench/bench_update_download [rounds]

#include "bench/paired.h"
#include "modules/net/curl_transport.h"
#include "modules/settings/config_store.h"
#include "modules/settings/storage_services.h"
#include "modules/update/installer_download.h"
#include "platform/credential_store_memory.h"
#include "tests/support/clock.h"
#include "tests/support/environment.h"
#include "tests/support/fake_update_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using Clock = std::chrono::steady_clock;

// 200 pieces of 1 MiB make the 200 MiB installer. The report prints kPieces as MiB and divides it
// by seconds for MiB/s, so those figures hold only while a piece is exactly 1 MiB.
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::size_t kPieces = 200;

// Answers that a launch is possible and then that it started, without creating a process, so a
// timed run can go through its launch step and return.
class NoLauncher final : public platform::InstallerLauncher {
public:
  bool can_launch() const override { return true; }
  long launch_elevated(const std::filesystem::path&, const std::vector<std::string>&) override {
    return platform::kLaunchStarted;
  }
};

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon makes the whole field name match, not just a prefix of a longer one. strtol skips
    // the blanks before the number and stops at the unit after it.
    if (line.starts_with(key + ":"))
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  // Reached when the file cannot be opened or holds no such field.
  return -1;
}

// Makes the peak resident size start again from the current one.
void reset_peak() {
  // The temporary stream is closed at the end of this statement, which flushes the write, so the
  // peak is reset before the function returns.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// State that bare_download lends to the write callback through CURLOPT_WRITEDATA; bare_download
// opens and releases both members.
struct Bare {
  int fd = -1;
  EVP_MD_CTX* digest = nullptr;
};

size_t bare_write(char* data, size_t size, size_t count, void* user) {
  auto& bare = *static_cast<Bare*>(user);
  const size_t n = size * count;
  // write may take only part of the buffer. If 10000 of 16384 bytes are taken, the next call
  // offers the remaining 6384 from data + 10000.
  for (size_t done = 0; done < n;) {
    const ssize_t written = ::write(bare.fd, data + done, n - done);
    // Returning a count other than n makes libcurl abort the transfer, so curl_easy_perform
    // reports an error.
    if (written <= 0)
      return 0;
    done += static_cast<size_t>(written);
  }
  EVP_DigestUpdate(bare.digest, data, n);
  return n;
}

double bare_download(const std::string& url, const std::string& file, const std::string& expected) {
  // The clock starts before the handle exists, so connection setup, the TLS handshake, fsync and
  // the final digest all count. Each call makes a new handle and so reuses no earlier connection.
  const auto started = Clock::now();
  CURL* curl = curl_easy_init();
  Bare bare{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), EVP_MD_CTX_new()};
  EVP_DigestInit_ex(bare.digest, EVP_sha256(), nullptr);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, test_support::test_ca().ca_certificate.c_str());
  // curl_easy_setopt is variadic and reads a long for this option, hence the cast.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &bare_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bare);
  const CURLcode code = curl_easy_perform(curl);
  ::fsync(bare.fd);
  ::close(bare.fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(bare.digest, digest, &length);
  EVP_MD_CTX_free(bare.digest);
  curl_easy_cleanup(curl);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  // An HTTP error status alone still gives CURLE_OK here, because CURLOPT_FAILONERROR is not set.
  // The digest comparison catches an error page or any other wrong body.
  if (code != CURLE_OK || hex != expected) {
    std::fprintf(stderr, "bare download failed: %s\n", curl_easy_strerror(code));
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc" and "-4" both become 1 round; no argument
  // means 3.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  test_support::TempDir profile;
  test_support::MapEnvironment environment(
      {{"LOCALAPPDATA", profile.file("data")}, {"XDG_CACHE_HOME", profile.file("cache")}});
  platform::MemoryCredentialStore credentials;
  const auto storage = settings::make_storage_services();
  settings::Context settings_context{.credentials = credentials,
                                     .environment = environment,
                                     .builtin_google_client = {"id", "secret"},
                                     .storage = *storage,
                                     .before_rename = {}};
  test_support::FixedClock clock{common::SystemTime{}};
  // Trusts the same test CA file as the bare side, so both verify the local server against one
  // root.
  net::CurlHttpTransport transport(
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string()));
  NoLauncher launcher;

  test_support::FakeUpdateServer server;
  const test_support::FakeInstaller installer =
      test_support::large_windows_installer(kPiece, kPieces);
  const std::string expected = installer.sha256_hex();
  test_support::FakeRelease release;
  release.installer = installer;
  server.publish(release);
  // The updater is given no URL when called; the manifest address reaches it through these saved
  // settings, so this must succeed before the first round.
  auto configured = settings::update_app_config(settings_context, [&](records::AppConfig& c) {
    c.updates.manifestUrl = server.manifest_url();
    return Result<void>{};
  });
  if (!configured) {
    std::fprintf(stderr, "%s\n", configured.error().c_str());
    return 1;
  }
  const update::Context context{
      .settings = settings_context, .clock = clock, .http = transport, .launcher = launcher};
  // The bare side skips the manifest and asks for the installer directly. This path must be the
  // one the server uses for the published release, or the digest check ends the run.
  const std::string installer_url = server.url("/downloads/Kalvo-setup-0.1.45.exe");
  const std::string bare_file = profile.file("bare.exe");

  // Keeps the largest growth of all rounds; starting at 0 means a negative difference is never
  // reported.
  long growth_kib = 0;
  const auto updater_download = [&] {
    // The order matters: read the current size, reset the peak, then run. Otherwise a peak left by
    // an earlier round would count. A start of 40960 KiB and a peak of 45056 KiB give 4096 KiB, or
    // 4.0 MiB.
    const long before = status_kib("VmRSS");
    reset_peak();
    // Holds an error until the timed lambda assigns the real outcome, which is checked only after
    // timing has stopped.
    Result<records::UpdateLaunchResult> result = fail("not run");
    const double seconds =
        bench::time_s([&] { result = update::download_and_launch_update(context, nullptr); });
    growth_kib = std::max(growth_kib, status_kib("VmHWM") - before);
    if (!result) {
      std::fprintf(stderr, "update failed: %s\n", result.error().c_str());
      std::exit(1);
    }
    return seconds;
  };
  std::vector<double> ours, bare, ratios;
  for (const auto& [updater_seconds, bare_seconds] :
       bench::alternate_pairs<double>(rounds, updater_download, [&] {
         return bare_download(installer_url, bare_file, expected);
       })) {
    ours.push_back(updater_seconds);
    bare.push_back(bare_seconds);
    // Each ratio uses the two runs of one pair, so a slow spell of the machine tends to weigh on
    // both. For example, 0.84 s against 0.80 s gives 1.05, within the 1.1 goal.
    ratios.push_back(updater_seconds / bare_seconds);
  }
  const double ours_median = bench::median_of(ours);
  const double bare_median = bench::median_of(bare);
  const double growth_mib = static_cast<double>(growth_kib) / 1024.0;
  std::printf("installer of %zu MiB, %d pairs (medians)\n", kPieces, rounds);
  std::printf("  updater:      %.3f s  (%.0f MiB/s)\n", ours_median, kPieces / ours_median);
  std::printf("  bare libcurl: %.3f s  (%.0f MiB/s)\n", bare_median, kPieces / bare_median);
  const bool fast =
      bench::report_goal("updater time / bare libcurl's", ratios, bench::Goal::at_most(1.1));
  // Strictly below: growth of exactly 8192 KiB is 8.0 MiB and misses the goal.
  const bool lean = growth_mib < 8;
  std::printf("resident memory growth during the updater's run: %.1f MiB (goal: under 8) %s\n",
              growth_mib, lean ? "met" : "MISSED");
  // Exit status 2 means a missed goal, while 1 is kept for a failed setup or download.
  return fast && lean ? 0 : 2;
}
