#include "common/unicode_case.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/text.h"

namespace kalvo::common {
namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

struct LowerSpecial {
  char32_t code;
  const char* utf8;
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "common/unicode_case_table.inc"

char32_t lower_from_runs(char32_t c) {
  const auto* it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                    [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns))
    return c;
  const LowerRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0)
    return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

// The characters of one and two UTF-8 bytes (Latin, Greek, Cyrillic and the like) are the common
// case outside ASCII; a direct table spares them the search.
constexpr char32_t kDirectLimit = 0x800;
constexpr auto kDirectLower = [] {
  std::array<char16_t, kDirectLimit> table{};
  for (char32_t c = 0; c < kDirectLimit; ++c)
    table[c] = static_cast<char16_t>(c);
  for (const LowerRun& run : kLowerRuns)
    for (char32_t c = run.first; c <= run.last && c < kDirectLimit; c += run.stride)
      table[c] = static_cast<char16_t>(static_cast<std::int32_t>(c) + run.delta);
  return table;
}();
static_assert(kDirectLower['A'] == 'a' && kDirectLower[0xC9] == 0xE9 &&
              kDirectLower[0x3A3] == 0x3C3);

template <std::size_t N> bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                    [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kSmallSigma = 0x03C3;

// Start of the character that ends at `end` (a UTF-8 lead byte, or a stray byte on its own).
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  std::size_t next = start;
  decode_utf8(text, next);
  // A run of continuation bytes without a valid lead decodes byte by byte.
  return next == end ? start : end - 1;
}

// Final_Sigma: the sigma follows a cased letter (case-ignorable characters may stand between)
// and no cased letter follows it in the same way. Each scan stops at the first character that
// is not case-ignorable, and a sigma itself is cased, so lower-casing a text stays linear.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t next) {
  bool cased_before = false;
  for (std::size_t end = pos; end > 0;) {
    const std::size_t start = previous_char_start(text, end);
    std::size_t at = start;
    const char32_t c = decode_utf8(text, at);
    if (!is_case_ignorable(c)) {
      cased_before = is_cased(c);
      break;
    }
    end = start;
  }
  if (!cased_before)
    return false;
  for (std::size_t at = next; at < text.size();) {
    const char32_t c = decode_utf8(text, at);
    if (!is_case_ignorable(c))
      return !is_cased(c);
  }
  return true;
}

char* write_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

} // namespace

bool is_cased(char32_t c) {
  return in_ranges(kCasedRanges, c);
}

bool is_case_ignorable(char32_t c) {
  return in_ranges(kCaseIgnorableRanges, c);
}

char32_t simple_lowercase(char32_t c) {
  return c < kDirectLimit ? kDirectLower[c] : lower_from_runs(c);
}

char* write_lowercase_char(char* out, std::string_view text, std::size_t pos, std::size_t next,
                           char32_t c) {
  if (c == kCapitalSigma)
    return write_utf8(out, is_final_sigma(text, pos, next) ? kFinalSigma : kSmallSigma);
  for (const LowerSpecial& special : kLowerSpecials) {
    if (special.code == c) {
      const std::size_t size = std::strlen(special.utf8);
      std::memcpy(out, special.utf8, size);
      return out + size;
    }
  }
  const char32_t lower = simple_lowercase(c);
  if (lower != c)
    return write_utf8(out, lower);
  // Unchanged: copy the bytes, which also keeps invalid ones as they were.
  for (std::size_t i = pos; i < next; ++i)
    *out++ = text[i];
  return out;
}

void append_unicode_lowercase(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + max_lowercase_size(text.size()));
  char* const begin = out.data() + start;
  char* w = begin;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      *w++ = static_cast<char>(kDirectLower[byte]);
      ++pos;
      continue;
    }
    std::size_t next = pos;
    const char32_t c = decode_utf8(text, next);
    w = write_lowercase_char(w, text, pos, next, c);
    pos = next;
  }
  out.resize(start + static_cast<std::size_t>(w - begin));
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  append_unicode_lowercase(out, text);
  return out;
}

} // namespace kalvo::common
