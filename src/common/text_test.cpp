/*
 * Checks the text helpers on small tables and fixed byte strings: trimming, ASCII-only case
 * changes, UTF-8 decoding and encoding, and validation. The non-ASCII cases are spelled as raw
 * bytes where the exact encoding matters. Validation is tried at every offset in a run of ASCII,
 * since its result must not depend on where a sequence lies.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace kalvo::common {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", " \t\r\n a b \x0b\x0c", "a b"},
      {"no-break space and ideographic space", "\xc2\xa0x\xe3\x80\x80", "x"},
      {"line separator and narrow no-break space", "\xe2\x80\xa8x\xe2\x80\xaf", "x"},
      {"zero width space is not white space", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {"only white space", " \xc2\x85 ", ""},
      {"non-ascii kept", " olá ", "olá"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim(c.in), c.out) << c.name;
  EXPECT_TRUE(is_blank(" \xe2\x80\x83 "));
  EXPECT_FALSE(is_blank(" . "));
}

// Bytes outside A to Z must pass through untouched, so "É" and "é" stay unequal even though they
// differ only in case.
TEST(Ascii, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("LoCaL ÁÉ"), "local ÁÉ");
  EXPECT_TRUE(ascii_iequals("LOCAL", "local"));
  EXPECT_FALSE(ascii_iequals("local", "locale"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
}

TEST(Utf8, DecodesAndReplacesInvalidBytes) {
  // One, two, one and four bytes: pos goes 0, 1, 3, 4, 8. The lone 0xFF advances by one, so the
  // character after it still decodes whole.
  const std::string_view text = "a\xc3\xa9\xff\xf0\x9f\x98\x80";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(text, pos), U'a');
  EXPECT_EQ(decode_utf8(text, pos), U'\u00e9');
  EXPECT_EQ(decode_utf8(text, pos), U'\ufffd');
  EXPECT_EQ(decode_utf8(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, text.size());
  std::string out;
  append_utf8(out, U'\U0001F600');
  append_utf8(out, U'\u00e9');
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xc3\xa9");
}

// Long runs of ASCII are skipped in whole words: a bad or cut sequence is still found wherever
// it falls against them.
TEST(Utf8, ValidityIsFoundAtEveryPlaceInAText) {
  // Twenty letters are longer than two 8-byte words, so the piece gets to fall before, across and
  // after word boundaries.
  const std::string ascii(20, 'a');
  const struct {
    const char* name;
    std::string_view piece;
    bool valid;
  } pieces[] = {
      {"two bytes", "\xc3\xa9", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"U+FFFD itself", "\xef\xbf\xbd", true},
      {"a lone continuation byte", "\x80", false},
      {"a byte that starts nothing", "\xff", false},
      {"a sequence cut short", "\xe2\x82", false},
      {"an overlong form", "\xc0\xaf", false},
  };
  for (const auto& piece : pieces) {
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      SCOPED_TRACE(std::string(piece.name) + " after " + std::to_string(at) + " ASCII bytes");
      const std::string text = ascii.substr(0, at) + std::string(piece.piece) + ascii.substr(at);
      EXPECT_EQ(is_valid_utf8(text), piece.valid);
      // The same piece at the very end of the text, where a cut sequence meets the end instead of
      // another letter.
      EXPECT_EQ(is_valid_utf8(ascii.substr(0, at) + std::string(piece.piece)), piece.valid);
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(ascii));
}

} // namespace
} // namespace kalvo::common
