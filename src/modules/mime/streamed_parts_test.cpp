/*
 * Feeds complete messages to StreamedParts and compares what each sink received with contents
 * written out by hand. The first two tests go through take_parts, which registers a sink per
 * section, feeds the pieces, finishes, and keeps the sections that were met. As the reader has to
 * carry a partial line or a lone CR from one feed to the next, those tests replay each message
 * split at every offset. The last two drive the reader directly, one for the memory it holds and
 * one for a sink that fails.
 */
#include "modules/mime/streamed_parts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kalvo::mime {
namespace {

using namespace std::string_literals;

// The bytes are copied because the reader clears the buffer behind the view once its sinks have
// been written.
struct StringSink final : PartSink {
  std::string bytes;
  Result<void> write(std::string_view piece) override {
    bytes.append(piece);
    return {};
  }
};

// The parts' contents taken from `raw` fed in pieces cut at `cuts`; a part not met is absent.
std::map<std::string, std::string> take_parts(std::string_view raw,
                                              const std::vector<std::string>& sections,
                                              const std::vector<std::size_t>& cuts = {}) {
  // Sized once, before any sink is registered: the reader keeps pointers to the elements, so the
  // vector must not grow afterwards.
  std::vector<StringSink> sinks(sections.size());
  StreamedParts parts;
  for (std::size_t i = 0; i < sections.size(); ++i)
    parts.take(sections[i], sinks[i]);
  // The cuts must ascend and lie within raw, or cut - from would wrap around. A cut at 0 or at the
  // end just feeds an empty piece, which changes nothing.
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    EXPECT_TRUE(parts.feed(raw.substr(from, cut - from)));
    from = cut;
  }
  EXPECT_TRUE(parts.feed(raw.substr(from)));
  EXPECT_TRUE(parts.finish());
  std::map<std::string, std::string> taken;
  // Asking found keeps a part that was met but is empty, stored as "", apart from one that was
  // never taken.
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (parts.found(sections[i]))
      taken[sections[i]] = sinks[i].bytes;
  return taken;
}

// The inner multipart has no closing line of its own: "--o" with trailing blanks ends it along
// with its last part. "--ox" only starts like a delimiter, so it remains content of the Base64
// part, where it follows the padding and adds nothing to the result.
const std::string kNested = "Content-Type: multipart/mixed; boundary=\"o\"\r\n"
                            "\r\n"
                            "preamble --o not a boundary\r\n"
                            "--o\r\n"
                            "Content-Type: multipart/alternative;\r\n boundary=i\r\n"
                            "\r\n"
                            "--i\r\n"
                            "Content-Type: text/plain\r\n"
                            "\r\n"
                            "um\r\n"
                            "--i\r\n"
                            "Content-Type: text/html\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n"
                            "\r\n"
                            "<p>dois=3D2</p>=\r\n"
                            "\r\n"
                            "--o  \r\n"
                            "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
                            "Content-Disposition: attachment\r\n"
                            "Content-Transfer-Encoding: BASE64\r\n"
                            "\r\n"
                            "JVBE\r\n"
                            "Ri0=\r\n"
                            "--ox\r\n"
                            "--o\r\n"
                            "Content-Disposition: form-data\r\n"
                            "\r\n"
                            "oculto\r\n"
                            "--o\r\n"
                            "Content-Type: message/rfc822\r\n"
                            "\r\n"
                            "Subject: dentro\r\n"
                            "Content-Type: multipart/mixed; boundary=d\r\n"
                            "\r\n"
                            "--d\r\n"
                            "\r\n"
                            "interno\r\n"
                            "--d--\r\n"
                            "--o--\r\n"
                            "epilogue\r\n";

TEST(StreamedParts, TakesEachPartAsTheParserNumbersIt) {
  // Sections 1, 3, 4.1 and 5 are asked for but must be absent: 1 is a multipart and has no content
  // of its own, 3 has a disposition that is not listed and no file name, 4.1 would lie inside an
  // encapsulated message, and 5 does not exist. Part 3 still counts, which is why the message
  // after it is 4.
  const std::vector<std::string> sections = {"1", "1.1", "1.2", "2", "3", "4", "4.1", "5"};
  const std::map<std::string, std::string> expected = {
      {"1.1", "um"},
      {"1.2", "<p>dois=2</p>"},
      {"2", "%PDF-"},
      {"4", "Subject: dentro\r\nContent-Type: multipart/mixed; boundary=d\r\n\r\n--d\r\n\r\n"
            "interno\r\n--d--"},
  };
  EXPECT_EQ(take_parts(kNested, sections), expected);
  // Every cut of the stream, and a byte at a time, give the same parts.
  for (std::size_t cut = 0; cut <= kNested.size(); ++cut)
    ASSERT_EQ(take_parts(kNested, sections, {cut}), expected) << "cut at " << cut;
  // Cuts at 1, 2, 3 and so on up to the last byte make each feed carry exactly one byte.
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < kNested.size(); ++i)
    every.push_back(i);
  EXPECT_EQ(take_parts(kNested, sections, every), expected);
}

TEST(StreamedParts, ReadsHostileAndCutMessagesAsTheParserDoes) {
  struct Case {
    std::string name;
    std::string raw;
    std::map<std::string, std::string> expected; // of sections 1 to 3
  };
  const std::string head = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  // The line end before a boundary belongs to the boundary, so "abc" keeps its CR LF only where
  // the message stops without one. Base64 cut at "JVBER" gives the three bytes of the full group
  // "JVBE", and the lone "R" yields none. In the binary row "--b" follows a bare CR, which does
  // not start a new line, so it stays content.
  const std::vector<Case> cases = {
      {"no closing boundary", head + "--b\r\n\r\nabc\r\n", {{"1", "abc\r\n"}}},
      {"cut inside a line", head + "--b\r\n\r\nabc", {{"1", "abc"}}},
      {"cut inside base64",
       head + "--b\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBER",
       {{"1", "%PD"}}},
      {"a boundary in the headers",
       head + "--b\r\nContent-Type: text/plain\r\n--b\r\n\r\nB\r\n--b--",
       {{"1", ""}, {"2", "B"}}},
      {"a line that is no field",
       head + "--b\r\nnot a field\r\nX: y\r\n\r\nB\r\n--b--\r\n",
       {{"1", "B"}}},
      {"a digest's parts are messages",
       "Content-Type: multipart/digest; boundary=b\r\n\r\n"
       "--b\r\n\r\nSubject: s\r\n\r\nbody\r\n--b--\r\n",
       {{"1", "Subject: s\r\n\r\nbody"}}},
      {"no boundary parameter", "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nA\r\n", {}},
      {"a single part", "Content-Type: text/plain\r\n\r\n--b\r\nA\r\n", {}},
      {"the last Content-Type wins",
       "Content-Type: multipart/mixed; boundary=b\r\nContent-Type: text/plain\r\n\r\n--b\r\n\r\n"
       "x\r\n--b--\r\n",
       {}},
      {"an RFC 2231 boundary",
       "Content-Type: multipart/mixed; boundary*=''b\r\n\r\n--b\r\n\r\nx\r\n",
       {{"1", "x\r\n"}}},
      {"LF line ends",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nabc\n--b--\n",
       {{"1", "abc"}}},
      {"an empty line before the boundary", head + "--b\r\n\r\n\r\n--b--\r\n", {{"1", ""}}},
      {"a CR before the line end", head + "--b\r\n\r\na\r\r\n--b--\r\n", {{"1", "a\r"}}},
      {"binary with NUL and lone CR",
       head + "--b\r\n\r\n\0\r--b\r\n-\r\n--b--"s,
       {{"1", "\0\r--b\r\n-"s}}},
      {"a boundary with blanks and a longer one",
       head + "--b \t\r\n\r\nA\r\n--bx\r\nB\r\n--b--  \r\n",
       {{"1", "A\r\n--bx\r\nB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take_parts(c.raw, {"1", "2", "3"}), c.expected);
    // A split may fall between CR and LF or inside "--b", where the reader must hold back what it
    // has until the next feed decides.
    for (std::size_t cut = 0; cut <= c.raw.size(); ++cut)
      ASSERT_EQ(take_parts(c.raw, {"1", "2", "3"}, {cut}), c.expected) << "cut at " << cut;
  }
}

TEST(StreamedParts, HoldsAFewLinesWhateverThePartsSize) {
  // 8 MiB of Base64 in 76-character lines, and a binary part of 8 MiB without a line end.
  std::string encoded;
  // 57 bytes encode to 76 characters, so the division gives the number of full lines, 147168.
  for (std::size_t i = 0; i < (std::size_t{8} << 20) / 57; ++i)
    encoded += std::string(76, 'A') + "\r\n";
  const std::string binary(std::size_t{8} << 20, 'x');
  const std::string raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" +
                          encoded + "--b\r\n\r\n" + binary + "\r\n--b--\r\n";
  // Counts instead of storing, as only the sizes matter here.
  struct CountingSink final : PartSink {
    std::size_t bytes = 0;
    Result<void> write(std::string_view piece) override {
      bytes += piece.size();
      return {};
    }
  } first, second;
  StreamedParts parts;
  parts.take("1", first);
  parts.take("2", second);
  for (std::size_t from = 0; from < raw.size(); from += 16384)
    ASSERT_TRUE(parts.feed(std::string_view(raw).substr(from, 16384)));
  ASSERT_TRUE(parts.finish());
  // Each line takes 78 bytes with its CR LF and decodes to 57, so the sink must get 147168 * 57 =
  // 8388576 bytes.
  EXPECT_EQ(first.bytes, encoded.size() / 78 * 57);
  EXPECT_EQ(second.bytes, binary.size());
  // Decoded bytes go out once 256 KiB have gathered, and one feed adds at most 16 KiB to them, so
  // the peak stays well below this bound and far below either part.
  EXPECT_LE(parts.largest_held_bytes(), std::size_t{512} << 10);
}

TEST(StreamedParts, ASinksFailureEndsTheReading) {
  struct FailingSink final : PartSink {
    Result<void> write(std::string_view) override {
      return fail(ErrorKind::storage, "disco cheio");
    }
  } sink;
  StreamedParts parts;
  parts.take("1", sink);
  // Three decoded bytes are too few to be written at once; the closing boundary ends the part and
  // flushes them, so the failure comes back from feed itself.
  Result<void> fed =
      parts.feed("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nabc\r\n"
                 "--b--\r\n");
  // finish is called only after a successful feed, since a sink's failure ends the reading.
  if (fed)
    fed = parts.finish();
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "disco cheio");
}

} // namespace
} // namespace kalvo::mime
