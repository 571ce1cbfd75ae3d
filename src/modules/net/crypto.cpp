/*
 * Puts OpenSSL's digest and random calls behind std::string. A digest has one order of calls:
 * construct, update as often as needed, finish once; the one-shot functions run that same path.
 * Digest failures throw, while a failed random draw comes back as a Result.
 */
#include "modules/net/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace kalvo::net {

struct Sha256::Context {
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> digest;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->digest.reset(EVP_MD_CTX_new());
  // Only memory exhaustion makes these fail; no caller could go on from it.
  if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 could not be started");
}

// Defined here, where Context is complete: unique_ptr cannot delete an incomplete type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // An empty view may hold a null pointer, so it skips OpenSSL and leaves the digest unchanged.
  if (!bytes.empty() && EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 could not take more bytes");
}

std::string Sha256::finish() {
  std::string digest(kSha256Size, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->digest.get(), reinterpret_cast<unsigned char*>(digest.data()),
                         &size) != 1 ||
      size != kSha256Size)
    throw std::runtime_error("SHA-256 could not be finished");
  return digest;
}

std::string sha256(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

std::string sha256_hex(std::string_view bytes) {
  return hex_lower(sha256(bytes));
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps bytes from 0x80 up positive, so the shift gives an index from 0 to 15:
  // 0xA0 becomes 10 and 0, written "a0".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

Result<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // A count of zero succeeds with an empty string and never reaches the generator.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return fail(ErrorKind::other, text);
  }
  return bytes;
}

} // namespace kalvo::net
