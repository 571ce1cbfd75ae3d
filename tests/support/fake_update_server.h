#pragma once

// The update server of the tests: a fake HTTP server in TLS mode (the test CA's certificate,
// reached as https://127.0.0.1:{port}) with the manifest at "/update.json" and installers under
// "/downloads/". The updater's tests and the window's tests both publish releases on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/fake_http_server.h"

namespace kalvo::test_support {

// An installer's bytes: `piece` sent `repeat` times, so a large one costs no large string.
struct FakeInstaller {
  std::string piece;
  std::size_t repeat = 1;

  std::uint64_t size() const { return piece.size() * repeat; }
  std::string bytes() const;
  // 64 lower-case hexadecimal digits.
  std::string sha256_hex() const;
};

// `size` bytes starting with "MZ", the header the updater takes for a Windows executable.
FakeInstaller windows_installer(std::size_t size);
// `piece_size` bytes starting with "MZ", `repeat` times.
FakeInstaller large_windows_installer(std::size_t piece_size, std::size_t repeat);

struct ManifestFields {
  std::string latest_version;
  std::string download_url;
  std::string sha256;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> minimum_supported_version;
  std::optional<std::string> release_notes;
};
// The manifest document, keys in the record's order; absent fields are left out.
std::string manifest_json(const ManifestFields& fields);

struct FakeRelease {
  std::string version = "0.1.45";
  FakeInstaller installer = windows_installer(4096);
  std::string path = "/downloads/Kalvo-setup-0.1.45.exe";
  // Sent in chunks of this size instead of with a Content-Length; 0 for a Content-Length.
  std::size_t chunk_size = 0;
  // The manifest's sizeBytes: the installer's size unless the release says otherwise.
  bool declare_size = true;
  // The manifest's sha256 in place of the installer's digest.
  std::optional<std::string> sha256;
};

class FakeUpdateServer {
public:
  FakeUpdateServer();

  FakeHttpServer& http() { return server_; }
  // "https://127.0.0.1:{port}{path}", the address the test certificate names.
  std::string url(std::string_view path) const;
  std::string manifest_url() const { return url("/update.json"); }

  void serve_manifest(std::string json);
  void serve_manifest(FakeHttpAnswer answer);
  // The installer at its path and a manifest that offers it.
  void publish(const FakeRelease& release);
  // The installer's answer at `path` (with a Content-Length, or chunked when `chunk_size`).
  void serve_installer(const std::string& path, const FakeInstaller& installer,
                       std::size_t chunk_size = 0);

private:
  FakeHttpServer server_;
};

} // namespace kalvo::test_support
