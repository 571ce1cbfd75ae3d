/*
 * Tests lower-casing through whole strings, then through the per-character properties behind it.
 * The first two tests use tables of examples for the mapping and for the choice of sigma. The
 * third walks all of Unicode to prove the size bound and the independence from white space that
 * one-pass callers need.
 */
#include "common/unicode_case.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"

namespace kalvo::common {
namespace {

TEST(UnicodeLowercase, AppliesTheFullMapping) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // Includes mappings that change the byte count: U+023A grows from two bytes to three, while the
  // Kelvin sign shrinks from three to one.
  const Case cases[] = {
      {"ascii", "Hello, WORLD 42!", "hello, world 42!"},
      {"latin-1", "AÇÃO ÉÍÓÚ Ñ Þ", "ação éíóú ñ þ"},
      {"latin extended, alternating pairs", "ĀĂĄŁŽ", "āăąłž"},
      {"y with diaeresis leaves latin-1", "Ÿ", "ÿ"},
      {"titlecase digraph", "ǅ", "ǆ"},
      {"greek and cyrillic", "ΑΒΓ ЖЩЯ", "αβγ жщя"},
      {"kelvin and ohm signs", "\u212a\u2126", "kω"},
      {"two bytes grow to three", "\u023a", "\u2c65"},
      {"capital I with dot above becomes two characters", "\u0130stanbul", "i\u0307stanbul"},
      {"sharp s has no lower-case change", "Straße", "straße"},
      {"four-byte character", "\U00010400\U0001E900", "\U00010428\U0001E922"},
      {"no case", "日本語 🙂", "日本語 🙂"},
      {"invalid bytes kept", "A\xff\xc3(B", "a\xff\xc3(b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.name;
}

TEST(UnicodeLowercase, ChoosesTheFinalSigmaByContext) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // The final form needs a cased letter before the sigma and none after it, looking past
  // case-ignorable characters such as the apostrophe. A lone sigma has nothing before it and so
  // takes the ordinary form.
  const Case cases[] = {
      {"end of word", "ΟΔΟΣ", "οδος"},
      {"inside a word", "ΟΔΟΣΟ", "οδοσο"},
      {"before a space", "ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"alone", "Σ", "σ"},
      {"start of word", "ΣΑ", "σα"},
      {"case-ignorable before", "Α'Σ", "α'ς"},
      {"case-ignorable then a letter after", "ΑΣ'Α", "ασ'α"},
      {"case-ignorable then the end", "ΑΣ'", "ας'"},
      {"before punctuation", "ΑΣ.", "ας."},
      {"after invalid byte", "\xffΣ", "\xffσ"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.name;
}

// Callers collapse white space and lower-case in one pass, into a buffer sized beforehand. That
// only works when white space never takes part in the case rules and the growth has a bound.
TEST(UnicodeLowercase, EveryCodePointKeepsWhatCallersRelyOn) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no well-formed UTF-8 encoding.
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    std::string in;
    append_utf8(in, c);
    const std::string out = unicode_lowercase(in);
    // The bound is checked for each character's own size: 1, 2, 3 and 4 bytes may become at most
    // 1, 3, 4 and 6.
    ASSERT_LE(out.size(), max_lowercase_size(in.size()))
        << std::hex << static_cast<std::uint32_t>(c);
    if (is_unicode_whitespace(c)) {
      // White space that is neither cased nor case-ignorable stops the sigma scans at once, so
      // collapsing a run of it cannot change which sigma is chosen.
      EXPECT_FALSE(is_cased(c)) << std::hex << static_cast<std::uint32_t>(c);
      EXPECT_FALSE(is_case_ignorable(c)) << std::hex << static_cast<std::uint32_t>(c);
      EXPECT_EQ(out, in);
    } else {
      // Otherwise lower-casing could create white space after a caller had already decided what to
      // collapse.
      ASSERT_FALSE(is_unicode_whitespace(simple_lowercase(c)))
          << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(UnicodeLowercase, PropertiesOfKnownCharacters) {
  EXPECT_TRUE(is_cased(U'A'));
  EXPECT_TRUE(is_cased(U'\u03a3'));
  EXPECT_FALSE(is_cased(U'1'));
  EXPECT_TRUE(is_case_ignorable(U'\''));
  EXPECT_TRUE(is_case_ignorable(U'\u0301')); // combining acute
  EXPECT_FALSE(is_case_ignorable(U'a'));
  // The simple mapping gives one character only; the combining dot comes from the full mapping,
  // which looks at its special cases first.
  EXPECT_EQ(simple_lowercase(U'\u0130'), U'i');
  EXPECT_EQ(simple_lowercase(U'\U0010FFFF'), U'\U0010FFFF');
}

} // namespace
} // namespace kalvo::common
