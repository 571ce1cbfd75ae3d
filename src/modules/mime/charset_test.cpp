#include "modules/mime/charset.h"

#include "modules/mime/message.h"
#include "modules/mime/testing/header_test_cases.h"

#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace kalvo::mime {
namespace {

TEST(ToUtf8, ConvertsFromTheNamedCharsetReplacingWhatItCannotRead) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string charset;
    std::string utf8;
  };
  std::vector<Case> cases = {
      {"UTF-8 stays", "a\xC3\xA7\xC3\xA3o", "UTF-8", "a\xC3\xA7\xC3\xA3o"},
      {"invalid UTF-8 bytes become U+FFFD", "a\xFF\xC3", "utf-8", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ISO-8859-1 in any case and spacing", "a\xE7\xE3o", " iso-8859-1 ", "a\xC3\xA7\xC3\xA3o"},
      {"latin1 alias", "\xE9", "Latin1", "\xC3\xA9"},
      {"windows-1252 quotes and euro", "\x93\x80\x94", "windows-1252",
       "\xE2\x80\x9C\xE2\x82\xAC\xE2\x80\x9D"},
      {"an undefined windows-1252 byte", "a\x81z", "cp1252", "a\xEF\xBF\xBDz"},
      {"UTF-16 with a byte order mark",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       "utf-16", "a"},
      {"UTF-16 cut inside a character", std::string("a\0b", 3), "utf-16le", "a\xEF\xBF\xBD"},
      {"ISO-2022-JP escapes", "\x1B$B$3\x1B(B", "iso-2022-jp", "\xE3\x81\x93"},
      {"an unknown charset reads as UTF-8", "ol\xC3\xA1 \xFF", "x-martian",
       "ol\xC3\xA1 \xEF\xBF\xBD"},
      {"no charset reads as UTF-8", "plain", "", "plain"},
      {"a charset name that is a path is only a name", "abc", "../../etc/passwd", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8(c.bytes, c.charset), c.utf8);
  }
}

TEST(ToUtf8, LargeInputsConvertWhole) {
  std::string bytes(300'000, '\xE9');
  std::string out = to_utf8(bytes, "iso-8859-15");
  EXPECT_EQ(out.size(), 600'000u);
  EXPECT_TRUE(common::is_valid_utf8(out));
}

TEST(DecodeHeaderText, DecodesEncodedWordsAndFallsBackForRawBytes) {
  struct Case {
    std::string name;
    std::string value;
    std::string decoded;
  };
  std::vector<Case> cases = {
      {"Q and B words, the space between adjacent words dropped",
       "=?UTF-8?Q?Ol=C3=A1?= =?UTF-8?B?bXVuZG8=?=", "Olámundo"},
      {"a word in latin1 beside plain text", "Re: =?iso-8859-1?q?a=E7=E3o?= hoje", "Re: ação hoje"},
      {"malformed words stay as sent", "=?UTF-8?Q?sem fim", "=?UTF-8?Q?sem fim"},
      {"raw windows-1252 bytes", "Pre\xE7o", "Preço"},
      {"raw UTF-8 bytes", "Pre\xC3\xA7o", "Preço"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_header_text(c.value), c.decoded);
  }
}

TEST(DecodeHeaderText, DecodesWordByWordAndKeepsWordsThatCannotBeDecoded) {
  for (const test_cases::HeaderTextCase& c : test_cases::kHeaderTexts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_header_text(c.value), c.decoded);
    const std::string raw = "Subject: " + std::string(c.value) + "\r\nFrom: a@example.com\r\n\r\nx";
    std::optional<Message> message = Message::parse(raw);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->header("subject"), c.decoded);
  }
}

std::string repeated(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size)
    out.append(unit);
  return out;
}

struct HugeValue {
  std::string name;
  std::string value;
};

// Values built so that a decoder that looks for a word's end past the word's greatest length
// takes time quadratic in their size: minutes for one mebibyte.
std::vector<HugeValue> huge_values() {
  std::vector<HugeValue> values;
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    const std::string mib = std::to_string(size >> 20) + " MiB";
    values.push_back({"the start of a word, repeated, " + mib, repeated("=?x?q?a ", size)});
    values.push_back({"starts nested in each other's text, " + mib, repeated("=?a?q?x", size)});
    values.push_back({"one huge valid word, " + mib, "=?utf-8?b?" + repeated("QUJD", size) + "?="});
  }
  return values;
}

// In a child process that the system ends once it has used `seconds` of processor time: the
// value decoded on its own, and as the Subject and a file name of a parsed message. Each comes
// out as written, since no encoded word in it is short enough. Processor time, not the clock: a
// loaded machine stretches the clock several times over, never a decoder's own work.
void decode_within(const std::string& value, rlim_t seconds) {
  const rlimit limit{.rlim_cur = seconds, .rlim_max = seconds + 1};
  if (setrlimit(RLIMIT_CPU, &limit) != 0)
    std::exit(2);
  const bool alone = decode_header_text(value) == value;
  std::optional<Message> message = Message::parse(
      "Subject: " + value + "\r\nContent-Type: text/plain; name=\"" + value + "\"\r\n\r\nx");
  const bool parsed = message && message->header("subject") == std::string(common::trim(value)) &&
                      message->root() && message->root()->content_type_parameter("name");
  std::exit(alone && parsed ? 0 : 1);
}

TEST(DecodeHeaderTextDeathTest, HugeValuesDecodeInLinearTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const HugeValue& c : huge_values()) {
    SCOPED_TRACE(c.name);
    // About a second here; ten allows for a debug build.
    EXPECT_EXIT(decode_within(c.value, 10), testing::ExitedWithCode(0), "");
  }
}

} // namespace
} // namespace kalvo::mime
