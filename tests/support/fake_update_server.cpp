/*
 * Serves an update manifest and installer files over TLS from a scripted HTTP server. Publishing a
 * release registers the installer first, then a manifest with its URL, digest and size. Installers
 * are one piece repeated, so large downloads are hashed and sent without being held in memory
 * whole.
 */
#include "tests/support/fake_update_server.h"

#include "tests/support/test_ca.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace kalvo::test_support {
namespace {

// Escapes quotes and backslashes: a"b becomes "a\"b" with the outer quotes included.
std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

// Builds the full content in memory, unlike hashing and serving, which work from the single piece.
std::string FakeInstaller::bytes() const {
  std::string out;
  out.reserve(size());
  for (std::size_t i = 0; i < repeat; ++i)
    out += piece;
  return out;
}

std::string FakeInstaller::sha256_hex() const {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
  // Feeds the piece `repeat` times, giving the digest of the whole download; the first failure
  // stops the loop and throws below.
  for (std::size_t i = 0; ok && i < repeat; ++i)
    ok = EVP_DigestUpdate(context.get(), piece.data(), piece.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    throw std::runtime_error("fake update server: SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x4D becomes "4d".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

FakeInstaller windows_installer(std::size_t size) {
  return large_windows_installer(size, 1);
}

FakeInstaller large_windows_installer(std::size_t piece_size, std::size_t repeat) {
  std::string piece(piece_size, '\0');
  // A fixed pattern keeps digests reproducible: offsets 2 and 3 hold 69 and 100.
  for (std::size_t i = 0; i < piece_size; ++i)
    piece[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  // Overwrites in place, so the length stays piece_size even for 0 or 1 bytes. Each repetition
  // starts with these bytes again.
  piece.replace(0, std::min<std::size_t>(2, piece_size), std::string("MZ").substr(0, piece_size));
  return FakeInstaller{std::move(piece), repeat};
}

// Optional fields that are unset are left out entirely, not written as null.
std::string manifest_json(const ManifestFields& fields) {
  std::string out = "{\"latestVersion\":" + json_quoted(fields.latest_version);
  if (fields.minimum_supported_version)
    out += ",\"minimumSupportedVersion\":" + json_quoted(*fields.minimum_supported_version);
  out += ",\"downloadUrl\":" + json_quoted(fields.download_url);
  out += ",\"sha256\":" + json_quoted(fields.sha256);
  if (fields.size_bytes)
    out += ",\"sizeBytes\":" + std::to_string(*fields.size_bytes);
  if (fields.release_notes)
    out += ",\"releaseNotes\":" + json_quoted(*fields.release_notes);
  return out + "}";
}

FakeUpdateServer::FakeUpdateServer() : server_(test_ca().localhost) {}

std::string FakeUpdateServer::url(std::string_view path) const {
  return server_.url_at("127.0.0.1", path);
}

void FakeUpdateServer::serve_manifest(std::string json) {
  serve_manifest(json_answer(200, std::move(json)));
}

// Replaces the standing answer, so tests can also serve errors or malformed manifests.
void FakeUpdateServer::serve_manifest(FakeHttpAnswer answer) {
  server_.on("GET", "/update.json", std::move(answer));
}

void FakeUpdateServer::publish(const FakeRelease& release) {
  // Registered before the manifest, so a client that reads the new manifest finds its download in
  // place.
  serve_installer(release.path, release.installer, release.chunk_size);
  serve_manifest(manifest_json({
      .latest_version = release.version,
      .download_url = url(release.path),
      .sha256 = release.sha256.value_or(release.installer.sha256_hex()),
      .size_bytes = release.declare_size ? std::optional(release.installer.size()) : std::nullopt,
      .minimum_supported_version = std::nullopt,
      .release_notes = std::nullopt,
  }));
}

void FakeUpdateServer::serve_installer(const std::string& path, const FakeInstaller& installer,
                                       std::size_t chunk_size) {
  FakeHttpAnswer answer;
  answer.headers = {{"Content-Type", "application/octet-stream"}};
  answer.body = installer.piece;
  answer.body_repeat = installer.repeat;
  answer.chunk_size = chunk_size;
  server_.on("GET", path, std::move(answer));
}

} // namespace kalvo::test_support
