/*
 * Checks SHA-256 against known digests, in one call and fed in pieces, then the hexadecimal text
 * and the random source.
 */
#include "modules/net/crypto.h"

#include "modules/net/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::net {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string name;
    std::string input;
    std::string hex;
  };
  // The 56-byte message leaves no room in a 64-byte block for SHA-256's marker byte and 8-byte
  // length, so the padding spills into a second block.
  const std::vector<Case> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"NUL bytes count", std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    EXPECT_EQ(hex_lower(sha256(c.input)), c.hex);
    EXPECT_EQ(sha256(c.input).size(), kSha256Size);
  }
}

TEST(Sha256, FedPieceByPieceEqualsOneGo) {
  // A million "a": the long FIPS 180-2 vector, fed in uneven pieces.
  const std::string block(1000, 'a');
  Sha256 digest;
  // 1000 pairs of 400 and 600 bytes make the million. Neither size is a multiple of 64, so pieces
  // end inside a block and the rest must carry over to the next update.
  for (int i = 0; i < 2000; ++i)
    digest.update(std::string_view(block).substr(0, i % 2 == 0 ? 400 : 600));
  EXPECT_EQ(hex_lower(digest.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The challenge encodes the 32 raw digest bytes, not their hexadecimal text, which gives 43
// characters without padding.
TEST(Sha256, PkceChallengeOfTheKnownVerifier) {
  // The verifier and challenge of the PKCE standard's example.
  EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(HexLower, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(""), "");
  // 0x0f must keep its leading zero, and 0xa0 and 0xff would give negative indexes if read as
  // signed.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(RandomBytes, GivesTheCountAskedForAndDiffersEachTime) {
  auto empty = random_bytes(0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto first = random_bytes(64);
  auto second = random_bytes(64);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), 64u);
  EXPECT_NE(*first, *second);
}

} // namespace
} // namespace kalvo::net
