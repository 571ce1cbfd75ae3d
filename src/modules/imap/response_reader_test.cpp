/*
 * Drives ResponseReader over byte streams held in memory and checks where responses are cut, which
 * failures come out and how much is read or held. The source hands over a stream in pieces of a
 * chosen size, so the same cases run with breaks inside a CR LF, an announcement or a literal.
 * Streams expected to end well are read until next() fails, and ended() then tells the end of the
 * stream from a fault. Tests with a sink set the diversion before the first next(), because it
 * applies to the next body announced.
 */
#include "modules/imap/response_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kalvo::imap {
namespace {

// Hands out its bytes at most `chunk` at a time, then the end of the stream.
class MemorySource final : public ByteSource {
public:
  MemorySource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  Result<std::size_t> read_some(char* buffer, std::size_t size) override {
    // Once the bytes run out the minimum is 0, which is how a ByteSource reports the end of the
    // stream.
    const std::size_t count = std::min({size, chunk_, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    ++reads_;
    return count;
  }
  std::size_t offset() const { return offset_; }

private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

// Collects responses until next() fails. A failure other than the end between two responses is
// recorded with its text, and the responses read so far are still returned, so the caller's
// comparison shows how far the reader came.
std::vector<std::string> read_all(const std::string& bytes, std::size_t chunk,
                                  ReaderLimits limits = {}) {
  MemorySource source(bytes, chunk);
  ResponseReader reader(source, limits);
  std::vector<std::string> responses;
  for (;;) {
    auto response = reader.next();
    if (!response) {
      EXPECT_TRUE(reader.ended()) << response.error();
      return responses;
    }
    // Copied at once: the view points into the reader's buffer and the next call to next()
    // invalidates it.
    responses.emplace_back(*response);
  }
}

TEST(ResponseReader, CutsTheStreamIntoResponsesWhateverTheReadSizes) {
  const std::string body = std::string("8-bit \xC3\xA9, NUL \0, CR LF \r\n inside", 34);
  struct Case {
    std::string name;
    std::string stream;
    std::vector<std::string> responses;
  };
  const std::vector<Case> cases = {
      {"lines", "* OK ready\r\nA1 OK done\r\n", {"* OK ready", "A1 OK done"}},
      {"literal inside a response",
       "* 1 FETCH (UID 7 BODY[] {34}\r\n" + body + ")\r\nA2 OK\r\n",
       {"* 1 FETCH (UID 7 BODY[] {34}\r\n" + body + ")", "A2 OK"}},
      {"two literals and an empty one",
       "* LIST () \"/\" {3}\r\na/b\r\n* 2 FETCH (BODY[HEADER] {0}\r\n BODY[] {2}\r\nhi)\r\n",
       {"* LIST () \"/\" {3}\r\na/b", "* 2 FETCH (BODY[HEADER] {0}\r\n BODY[] {2}\r\nhi)"}},
      {"literal that ends in what looks like an announcement",
       "* 3 FETCH (BODY[] {5}\r\n{9}\r\n)\r\n",
       {"* 3 FETCH (BODY[] {5}\r\n{9}\r\n)"}},
      {"bare line feed inside a line", "* OK a\nb\r\n", {"* OK a\nb"}},
      {"continuation", "+ \r\n+ go on\r\n", {"+ ", "+ go on"}},
  };
  for (const auto& c : cases) {
    // One byte at a time puts a break at every position and three shifts the breaks around; the
    // last size exceeds every stream here, so only the room the reader offers limits a read.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1 << 20}}) {
      SCOPED_TRACE(c.name + ", reads of " + std::to_string(chunk));
      EXPECT_EQ(read_all(c.stream, chunk), c.responses);
    }
  }
}

// The line is about 589,000 bytes long and arrives five at a time, in some 118,000 reads. Scanning
// again from its start at each read would go over tens of billions of bytes, so a loss of the
// single pass shows as a very long run rather than as a failed expectation.
TEST(ResponseReader, ReadsASearchOfAHundredThousandUidsInOnePass) {
  std::string line = "* SEARCH";
  for (int uid = 1; uid <= 100'000; ++uid)
    line += " " + std::to_string(uid);
  const auto responses = read_all(line + "\r\nA3 OK\r\n", 5);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0], line);
}

TEST(ResponseReader, FailuresNameTheFaultAndAreNotTheEndOfTheStream) {
  struct Case {
    std::string name;
    std::string stream;
    ReaderLimits limits;
    ErrorKind kind;
    std::string text;
  };
  // Limits are given as literal bytes, then line bytes. With {10, 100} each literal of 6 bytes
  // fits, but 6 + 6 = 12 passes 10, so the sum over a response is what counts. An empty pair takes
  // the defaults, whose 256 << 20 is the 268435456 in the expected text.
  const std::vector<Case> cases = {
      {"literal cut short",
       "* 1 FETCH (BODY[] {10}\r\nabc",
       {},
       ErrorKind::network,
       "no meio de uma resposta"},
      {"line cut short", "* OK no end", {}, ErrorKind::network, "no meio de uma resposta"},
      {"literal of a gigabyte announced",
       "* 1 FETCH (BODY[] {1000000000}\r\nabc",
       {},
       ErrorKind::protocol,
       "literal acima do limite de 268435456 bytes"},
      {"literal size beyond 64 bits",
       "* 1 FETCH (BODY[] {99999999999999999999999}\r\n",
       {},
       ErrorKind::protocol,
       "literal acima do limite"},
      {"literals of one response together above the limit",
       "* 1 FETCH (BODY[HEADER] {6}\r\n123456 BODY[] {6}\r\n123456)\r\n",
       {10, 100},
       ErrorKind::protocol,
       "Os literais de uma resposta"},
      {"endless line",
       std::string(300, 'x'),
       {100, 256},
       ErrorKind::protocol,
       "passou do limite de 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.stream, 64);
    ResponseReader reader(source, c.limits);
    auto response = reader.next();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error_kind(), c.kind);
    // Only a fragment of the message is compared, so its wording may change around the fragment; a
    // changed fragment has to be changed here too.
    EXPECT_NE(response.error().find(c.text), std::string::npos) << response.error();
  }
}

TEST(ResponseReader, AnAnnouncedSizeReservesNothing) {
  // Only the announcement has been read when the reader gives up.
  const std::string announcement = "* 1 FETCH (BODY[] {1073741824}\r\n";
  // The chunk is exactly as long as the announcement, so the first read can bring all of it and no
  // byte of the literal. An offset still at that point afterwards shows that the reader refused
  // the size before asking for more.
  MemorySource source(announcement + std::string(1000, 'x'), announcement.size());
  ResponseReader reader(source, {});
  ASSERT_FALSE(reader.next().ok());
  EXPECT_EQ(source.offset(), announcement.size());
}

// Joins the pieces in the order they come, so a lost, repeated or swapped piece changes `bytes`;
// `largest_piece` shows whether a literal was handed on in parts or gathered first.
struct CollectingSink final : LiteralSink {
  std::string bytes;
  std::size_t largest_piece = 0;
  Result<void> write(std::string_view piece) override {
    bytes.append(piece);
    largest_piece = std::max(largest_piece, piece.size());
    return {};
  }
};

TEST(ResponseReader, HandsTheNextBodyToTheSinkAsItArrives) {
  // The body contains a closing parenthesis, a CR LF and what reads as a tagged response, so only
  // the announced count can tell where it stops.
  const std::string body = std::string("8-bit \xC3\xA9, NUL \0, CR LF \r\n)\r\nA9 OK\r\n", 36);
  struct Case {
    std::string name;
    std::string stream;
    std::string sunk;
    std::vector<std::string> responses;
  };
  const std::vector<Case> cases = {
      {"the body",
       "* 1 FETCH (UID 7 BODY[] {36}\r\n" + body + ")\r\nA2 OK\r\n",
       body,
       {"* 1 FETCH (UID 7 BODY[] {0}\r\n)", "A2 OK"}},
      {"a header literal first is held",
       "* 2 FETCH (BODY[HEADER] {2}\r\nhi body[] {36}\r\n" + body + ")\r\nA2 OK\r\n",
       body,
       {"* 2 FETCH (BODY[HEADER] {2}\r\nhi body[] {0}\r\n)", "A2 OK"}},
      {"only the first body",
       "* 1 FETCH (BODY[] {2}\r\nab)\r\n* 2 FETCH (BODY[] {2}\r\ncd)\r\nA2 OK\r\n",
       "ab",
       {"* 1 FETCH (BODY[] {0}\r\n)", "* 2 FETCH (BODY[] {2}\r\ncd)", "A2 OK"}},
      {"not a part's body, nor a tagged line",
       "* 1 FETCH (BODY[1] {2}\r\nab)\r\nA2 NO BODY[] {2}\r\ncd\r\n",
       "",
       {"* 1 FETCH (BODY[1] {2}\r\nab)", "A2 NO BODY[] {2}\r\ncd"}},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1 << 20}}) {
      SCOPED_TRACE(c.name + ", reads of " + std::to_string(chunk));
      MemorySource source(c.stream, chunk);
      ResponseReader reader(source, {});
      CollectingSink sink;
      // Set once for the whole stream, not once per response: in the case with two bodies the
      // second must come back inline because the first used up the diversion.
      reader.divert_next_body(&sink);
      std::vector<std::string> responses;
      for (auto response = reader.next(); response; response = reader.next())
        responses.emplace_back(*response);
      // The loop above stops at any failure, so without this check a fault after the last expected
      // response would pass for a normal end.
      EXPECT_TRUE(reader.ended());
      EXPECT_EQ(sink.bytes, c.sunk);
      EXPECT_EQ(responses, c.responses);
    }
  }
}

TEST(ResponseReader, ABodyOfTwentyFiveMebibytesGoesOnWithinAFewChunksOfMemory) {
  const std::size_t size = std::size_t{25} << 20;
  std::string stream = "* 1 FETCH (UID 5 BODY[] {" + std::to_string(size) + "}\r\n";
  stream.append(size, 'x');
  stream += ")\r\nA3 OK Fetch completed.\r\n";
  // Reads of up to 1 MiB are larger than both bounds checked below, so the source does not keep
  // the pieces small; the reader has to do it.
  MemorySource source(std::move(stream), std::size_t{1} << 20);
  ResponseReader reader(source, {});
  CollectingSink sink;
  std::size_t held = 0;
  reader.divert_next_body(&sink);
  auto fetch = reader.next();
  ASSERT_TRUE(fetch) << fetch.error();
  held = reader.held_bytes();
  EXPECT_EQ(*fetch, "* 1 FETCH (UID 5 BODY[] {0}\r\n)");
  EXPECT_EQ(sink.bytes.size(), size);
  // held_bytes() counts capacity, not length, so room taken for the body and left unused
  // afterwards would count as well.
  EXPECT_LE(held, std::size_t{256} << 10);
  EXPECT_LE(sink.largest_piece, std::size_t{64} << 10);
  // The second response comes out whole only if the reader passed on exactly `size` bytes; one too
  // many or too few would shift every cut after the body.
  auto done = reader.next();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "A3 OK Fetch completed.");
}

TEST(ResponseReader, ABodyCutShortOrRefusedByTheSinkFailsTheResponse) {
  struct RefusingSink final : LiteralSink {
    Result<void> write(std::string_view) override {
      return fail(ErrorKind::storage, "disco cheio");
    }
  };
  {
    MemorySource source("* 1 FETCH (BODY[] {10}\r\nabc", 2);
    ResponseReader reader(source, {});
    CollectingSink sink;
    reader.divert_next_body(&sink);
    auto response = reader.next();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_kind(), ErrorKind::network);
    EXPECT_EQ(response.error(), "O servidor IMAP encerrou a conexão no meio de uma resposta.");
    // Three of the ten announced bytes arrived, and they reached the sink before the failure. A
    // sink can therefore be left with part of a body when next() fails, and its owner must not
    // take what it holds as complete.
    EXPECT_EQ(sink.bytes, "abc");
  }
  {
    // The stream is well formed and complete, so the failure can only come from the sink; its own
    // text must reach the caller unchanged.
    MemorySource source("* 1 FETCH (BODY[] {3}\r\nabc)\r\n", 64);
    ResponseReader reader(source, {});
    RefusingSink sink;
    reader.divert_next_body(&sink);
    auto response = reader.next();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "disco cheio");
  }
}

} // namespace
} // namespace kalvo::imap
