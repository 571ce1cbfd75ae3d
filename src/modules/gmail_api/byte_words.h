#pragma once

// Bytes examined eight at a time in a 64-bit word, for the body decoders' hot loops. The word's
// first byte is its lowest.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kalvo::gmail_api::detail {

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kByteHighBits = 0x8080808080808080ULL;

// The high bit of each byte of `word` equal to `byte`. Bytes after the first match may be marked
// wrongly, so only the lowest marked byte, and whether there is one, can be relied on.
inline std::uint64_t byte_matches(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kByteOnes * byte);
  return (x - kByteOnes) & ~x & kByteHighBits;
}

// The high bit of each byte of `word` below `limit` (at most 0x80), relied on as byte_matches.
inline std::uint64_t bytes_below(std::uint64_t word, unsigned char limit) {
  return (word - kByteOnes * limit) & ~word & kByteHighBits;
}

// How many bytes of `text` equal `byte`.
inline std::size_t count_byte(std::string_view text, unsigned char byte) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Exact per byte: no borrow crosses from one byte into the next.
    const std::uint64_t x = word ^ (kByteOnes * byte);
    const std::uint64_t zero = ~(((x & ~kByteHighBits) + ~kByteHighBits) | x) & kByteHighBits;
    count += static_cast<std::size_t>(std::popcount(zero));
  }
  for (; i < text.size(); ++i)
    count += static_cast<unsigned char>(text[i]) == byte;
  return count;
}

// How many bytes of `text` are 0x80 or above.
inline std::size_t count_high_bytes(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    count += static_cast<std::size_t>(std::popcount(word & kByteHighBits));
  }
  for (; i < text.size(); ++i)
    count += static_cast<unsigned char>(text[i]) >> 7;
  return count;
}

} // namespace kalvo::gmail_api::detail
