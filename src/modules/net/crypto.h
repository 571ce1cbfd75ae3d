#pragma once

// SHA-256, hexadecimal text and random bytes, over OpenSSL. Bytes travel as std::string.

#include "common/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kalvo::net {

inline constexpr std::size_t kSha256Size = 32;

// The 32-byte digest of `bytes`.
std::string sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A digest fed piece by piece, for content too large to hold (a download on its way to disk).
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The 32-byte digest of everything fed so far; the object is spent afterwards.
  std::string finish();

private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);

// `count` bytes from the operating system's secure generator.
Result<std::string> random_bytes(std::size_t count);

} // namespace kalvo::net
