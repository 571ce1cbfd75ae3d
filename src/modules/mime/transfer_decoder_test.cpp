/*
 * Checks that the decoder's output depends on the content alone and not on how it is cut into
 * pieces. A table gives each content with its expected bytes, and a helper feeds it to a new
 * decoder at chosen cuts and then finishes it. The contents include malformed ones, so the lenient
 * readings are held to the same rule. Encoding names are tested apart.
 */
#include "modules/mime/transfer_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::mime {
namespace {

using namespace std::string_literals;

// The cuts are offsets into `in`, in ascending order and not past its end. Equal cuts, or a cut at
// 0 or at the end, feed an empty piece, which must change nothing.
std::string decode_in_pieces(TransferEncoding encoding, std::string_view in,
                             const std::vector<std::size_t>& cuts) {
  // A new decoder for each run, since the end of a content stays recorded in it.
  TransferDecoder decoder(encoding);
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    decoder.decode(in.substr(from, cut - from), out);
    from = cut;
  }
  decoder.decode(in.substr(from), out);
  decoder.finish(out);
  return out;
}

struct Case {
  std::string name;
  TransferEncoding encoding;
  // Owned strings carry their length, so a content may hold a NUL; such a literal needs the s
  // suffix, or it would end at the NUL.
  std::string in;
  std::string out;
};

// What the message parser gives for the same content, hostile forms included.
const std::vector<Case> kCases = {
    {"base64", TransferEncoding::base64, "QUJD\r\nREVG\r\n", "ABCDEF"},
    {"base64 padded", TransferEncoding::base64, "QUI=", "AB"},
    {"base64 padded once more", TransferEncoding::base64, "QQ==", "A"},
    {"base64 ends at its padding", TransferEncoding::base64, "QQ==QUJD", "A"},
    {"base64 padding in a quantum", TransferEncoding::base64, "QU=JD", "A"},
    {"base64 without padding drops the quantum", TransferEncoding::base64, "QUJDQUI", "ABC"},
    {"base64 cut after one character", TransferEncoding::base64, "QUJDR", "ABC"},
    {"base64 passes over foreign bytes", TransferEncoding::base64, "Q!U@J#D \t\x80\r\n", "ABC"},
    {"base64 padding first", TransferEncoding::base64, "=QUJD", ""},
    {"base64 every byte value", TransferEncoding::base64, "AP8QgH/+", "\x00\xff\x10\x80\x7f\xfe"s},
    {"qp", TransferEncoding::quoted_printable, "a=3Db=\r\nc =41=4a=4z=\r\nend  ",
     "a=bc AJ=4zend  "},
    {"qp lower-case hex", TransferEncoding::quoted_printable, "=3d=e9", "=\xe9"},
    {"qp no escape keeps three bytes", TransferEncoding::quoted_printable, "a==41", "a==41"},
    {"qp soft break with LF", TransferEncoding::quoted_printable, "ab=\ncd", "abcd"},
    {"qp = before a blank", TransferEncoding::quoted_printable, "ab= \r\ncd", "ab= \r\ncd"},
    {"qp = CR and a letter", TransferEncoding::quoted_printable, "ab=\rcd", "ab=\rcd"},
    {"qp cut after =", TransferEncoding::quoted_printable, "ab=", "ab"},
    {"qp cut after =A", TransferEncoding::quoted_printable, "ab=A", "ab"},
    {"qp keeps line ends and blanks", TransferEncoding::quoted_printable, "ab  \r\ncd\t\r\nef",
     "ab  \r\ncd\t\r\nef"},
    {"uuencode", TransferEncoding::uuencode,
     "junk\r\nbegin 600 f\r\n&86)C9&5F\r\n#9VAI\r\n`\r\nend\r\nafter", "abcdefghi"},
    {"uuencode without begin", TransferEncoding::uuencode, "#86)C\r\n`\r\nend", ""},
    {"uuencode with trailing blanks", TransferEncoding::uuencode,
     "begin 644 f\r\n#86)C   \r\n \r\nend", "abc"},
    {"identity", TransferEncoding::identity, "a\0b\r\n=41"s, "a\0b\r\n=41"s},
};

// Two cuts put a piece of every length at every offset, which covers an escape, a quantum or a
// line split twice. A content of 4 bytes has 15 such pairs, and the count grows with the square of
// the length, so the inputs are best kept short.
TEST(TransferDecoder, GivesTheSameBytesWhereverThePiecesAreCut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_in_pieces(c.encoding, c.in, {}), c.out);
    for (std::size_t a = 0; a <= c.in.size(); ++a) {
      EXPECT_EQ(decode_in_pieces(c.encoding, c.in, {a}), c.out) << "cut at " << a;
      // The assertion in this loop ends the whole test at its first failure, where the
      // expectations around it report and go on.
      for (std::size_t b = a; b <= c.in.size(); ++b)
        ASSERT_EQ(decode_in_pieces(c.encoding, c.in, {a, b}), c.out)
            << "cuts at " << a << ", " << b;
    }
    // One byte at a time.
    std::vector<std::size_t> every;
    // Starts at 1 and stops before the size, so no piece is empty: "QUI=" is cut at 1, 2 and 3
    // into four single bytes.
    for (std::size_t i = 1; i < c.in.size(); ++i)
      every.push_back(i);
    EXPECT_EQ(decode_in_pieces(c.encoding, c.in, every), c.out);
  }
}

TEST(TransferDecoder, NamesTheEncodingsInAnyCase) {
  EXPECT_EQ(transfer_encoding_named(" BASE64 "), TransferEncoding::base64);
  EXPECT_EQ(transfer_encoding_named("Quoted-Printable"), TransferEncoding::quoted_printable);
  EXPECT_EQ(transfer_encoding_named("x-uuencode"), TransferEncoding::uuencode);
  // Names without a decoder of their own must fall back to passing the bytes through, not fail.
  for (const char* other : {"7bit", "8bit", "binary", "x-foo", ""})
    EXPECT_EQ(transfer_encoding_named(other), TransferEncoding::identity) << other;
}

} // namespace
} // namespace kalvo::mime
