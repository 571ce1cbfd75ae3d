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

TEST(Ascii, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("LoCaL ÁÉ"), "local ÁÉ");
  EXPECT_TRUE(ascii_iequals("LOCAL", "local"));
  EXPECT_FALSE(ascii_iequals("local", "locale"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
}

TEST(Utf8, DecodesAndReplacesInvalidBytes) {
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

} // namespace
} // namespace kalvo::common
