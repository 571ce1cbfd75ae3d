/*
 * Pins the two Base64 encoders and the two decoders to fixed tables, exact error texts and round
 * trips. Known pairs are run in both directions, then a second table gives one text to each
 * decoding mode to show which forms it takes.
 */
#include "modules/net/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::net {
namespace {

TEST(Base64, EncodesBothAlphabets) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  // One to six bytes go through each length of final group twice. The bytes fb ff bf split into
  // the six-bit values 62, 63, 62, 63, the two digits on which the alphabets differ. The NUL row
  // gives its length, since a string built from a bare literal would stop at the first NUL and be
  // empty.
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"one byte", "f", "Zg==", "Zg"},
      {"two bytes", "fo", "Zm8=", "Zm8"},
      {"three bytes", "foo", "Zm9v", "Zm9v"},
      {"four bytes", "foob", "Zm9vYg==", "Zm9vYg"},
      {"five bytes", "fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"six bytes", "foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"the two alphabets differ", "\xfb\xff\xbf", "+/+/", "-_-_"},
      {"zero bytes", std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64url_encode(c.bytes), c.url_safe);

    auto standard = base64_decode(c.standard);
    ASSERT_TRUE(standard.ok()) << standard.error();
    EXPECT_EQ(*standard, c.bytes);
    auto unpadded = base64url_decode(c.url_safe, Base64Padding::none);
    ASSERT_TRUE(unpadded.ok()) << unpadded.error();
    EXPECT_EQ(*unpadded, c.bytes);
  }
}

TEST(Base64, DecodersAcceptOnlyTheirOwnForm) {
  struct Case {
    std::string name;
    std::string text;
    bool standard;   // base64_decode accepts it
    bool url_none;   // base64url_decode without padding accepts it
    bool url_padded; // base64url_decode with padding accepts it
  };
  // A lone last character holds six bits, too few for a byte. In "Zh==" the h is 33, binary
  // 100001: two bits finish the byte "f" and the other four must be zero, as in "Zg==", so a byte
  // string has one spelling. A full group of four digits needs no padding, so "-_-_" passes both
  // URL-safe modes.
  const std::vector<Case> cases = {
      {"padded group", "Zm9vYg==", true, false, true},
      {"unpadded group", "Zm9vYg", false, true, false},
      {"one padding character short", "Zm9vYg=", false, false, false},
      {"padding in the middle", "Zg==Zg==", false, false, false},
      {"three padding characters", "Z===", false, false, false},
      {"a lone character in the last group", "Zm9vY", false, false, false},
      {"character of neither alphabet", "Zm9v,g==", false, false, false},
      {"line break", "Zm9v\nYg==", false, false, false},
      {"URL-safe character", "-_-_", false, true, true},
      {"standard character", "+/+/", true, false, false},
      {"low bits of the last character set", "Zh==", false, false, false},
      {"low bits set without padding", "Zh", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto standard = base64_decode(c.text);
    EXPECT_EQ(standard.ok(), c.standard);
    auto url_none = base64url_decode(c.text, Base64Padding::none);
    EXPECT_EQ(url_none.ok(), c.url_none);
    auto url_padded = base64url_decode(c.text, Base64Padding::required);
    EXPECT_EQ(url_padded.ok(), c.url_padded);
    if (!standard.ok()) {
      EXPECT_EQ(standard.error_kind(), ErrorKind::invalid_input);
      EXPECT_FALSE(standard.error().empty());
    }
  }
}

TEST(Base64, ErrorTextsSayWhereTheFaultIs) {
  // Positions count from zero: four characters come before the comma, so it stands at 4.
  auto bad_character = base64_decode("Zm9v,g==");
  ASSERT_FALSE(bad_character.ok());
  EXPECT_EQ(bad_character.error(), "Base64 inválido: caractere inesperado na posição 4");
  auto short_text = base64_decode("Zm9vYg");
  ASSERT_FALSE(short_text.ok());
  EXPECT_EQ(short_text.error(), "Base64 inválido: o comprimento 6 não é múltiplo de 4");
  // Groups are read two at a time: the position is the right one wherever the fault falls.
  const std::string text = base64_encode("dezoito bytes aqui");
  // Eighteen bytes encode to 24 characters with no padding, so the comma replaces a digit at each
  // step.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string bad = text;
    bad[at] = ',';
    auto result = base64_decode(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Base64 inválido: caractere inesperado na posição " + std::to_string(at));
  }
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and on cycle through the three shapes
  // of final group.
  for (std::size_t length = 0; length <= bytes.size(); length += 37) {
    SCOPED_TRACE(length);
    const std::string piece = bytes.substr(0, length);
    EXPECT_EQ(base64_decode(base64_encode(piece)).value(), piece);
    EXPECT_EQ(base64url_decode(base64url_encode(piece), Base64Padding::none).value(), piece);
  }
}

} // namespace
} // namespace kalvo::net
