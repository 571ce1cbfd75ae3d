/*
 * Checks the JSON reader, the parsed values, the writer and the error descriptions against exact
 * results. Tables of inputs and expected texts drive the larger tests, so a new case is usually
 * one more row. Syntax errors are compared whole, with line and column, which means a change of
 * wording or position shows up here. Skipping has its own table because it words some errors
 * differently from the full parse.
 */
#include <string>

#include <gtest/gtest.h>

#include "records/json/describe.h"
#include "records/json/text_reader.h"
#include "records/json/value.h"
#include "records/json/writer.h"

namespace kalvo::records::json {
namespace {

// Folds success and failure into one string, so a table row can expect either ok or the full error
// text.
std::string parse_outcome(std::string_view text) {
  auto value = parse_value(text);
  return value ? "ok" : value.error();
}

TEST(TextReader, ReportsSyntaxErrorsWithTheirPosition) {
  struct Case {
    const char* name;
    std::string_view text;
    const char* error;
  };
  // Columns count bytes up to and including the character at fault, and stop at the text's length
  // when the input ends early. In [1 2] the 2 is the fourth byte, so column 4; [1 ends after two
  // bytes, so column 2. The invalid UTF-8 row reports column 3, the closing quote, because the
  // reader finishes the string before it rejects the bytes.
  const Case cases[] = {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"form feed is not white space", "\f1", "expected value at line 1 column 1"},
      {"misspelt literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"wrong letter", "trux", "expected ident at line 1 column 4"},
      {"open array", "[1", "EOF while parsing a list at line 1 column 2"},
      {"open object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"no comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"no comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"no colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"key after comma missing", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"trailing characters", "{} x", "trailing characters at line 1 column 4"},
      {"invalid escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"short hex escape", "\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus and letter", "-a", "invalid number at line 1 column 2"},
      {"point without digits", "1.e3", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"number out of range", "1e400", "number out of range at line 1 column 5"},
      {"lone trailing surrogate", "\"\\udc00\"",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\ud800x\"",
       "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate and other escape", "\"\\ud800\\n\"",
       "unexpected end of hex escape at line 1 column 9"},
      {"surrogate pair with a bad second half", "\"\\ud800\\u0041\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"raw control character", "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"invalid UTF-8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"line counting", "[\n1,\n\n  x]", "expected value at line 4 column 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_outcome(c.text), c.error) << c.name;
}

TEST(TextReader, DecodesStringEscapes) {
  auto value = parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(TextReader, ClassesNumbers) {
  struct Case {
    std::string_view text;
    Number::Kind kind;
    std::string description;
  };
  // The rows sit on both sides of each limit: 2^64 - 1 is still an integer and one more is
  // floating point, and likewise -2^63 and one less. -0 has to be floating point to keep its sign,
  // 1e3 is floating point although whole, and 1e-400 underflows to zero instead of failing.
  const Case cases[] = {
      {"0", Number::Kind::unsigned_integer, "integer `0`"},
      {"18446744073709551615", Number::Kind::unsigned_integer, "integer `18446744073709551615`"},
      {"18446744073709551616", Number::Kind::floating_point,
       "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", Number::Kind::negative_integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Number::Kind::floating_point,
       "floating point `-9.223372036854776e18`"},
      {"-0", Number::Kind::floating_point, "floating point `-0.0`"},
      {"8080.0", Number::Kind::floating_point, "floating point `8080.0`"},
      {"1e3", Number::Kind::floating_point, "floating point `1000.0`"},
      {"1.5", Number::Kind::floating_point, "floating point `1.5`"},
      {"1e16", Number::Kind::floating_point, "floating point `1e16`"},
      {"0.1e-6", Number::Kind::floating_point, "floating point `1e-7`"},
      {"1e-400", Number::Kind::floating_point, "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    auto value = parse_value(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    // Both integer kinds are described with the same word, so the kind is compared on its own.
    EXPECT_EQ(value->as_number().kind, c.kind) << c.text;
    EXPECT_EQ(value->describe(), c.description) << c.text;
  }
}

TEST(Describe, FloatsInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e15 and 1e16 straddle the upper switch to exponent form, 0.00001 and 0.000001 the lower one.
  // 123e20 shows that the exponent counts from the first digit: 1.23e22.
  const Case cases[] = {
      {8080.0, "8080.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.25e300, "1.25e300"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1e21"},
      {123e20, "1.23e22"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(Describe, StringsEscapeWhatIsNotPrintable) {
  struct Case {
    std::string_view text;
    const char* description;
  };
  // The row with a zero byte passes its length of 8, since a view built from the literal alone
  // would end at that byte. A combining accent and a no-break space are escaped, while á stays as
  // it is.
  const Case cases[] = {
      {"993", R"(string "993")"},
      {"a\"b\\c", R"(string "a\"b\\c")"},
      {std::string_view("t\tr\rn\n\0z", 8), R"(string "t\tr\rn\n\0z")"},
      {"\x1f\x7f", R"(string "\u{1f}\u{7f}")"},
      {"olá '", R"(string "olá '")"},
      {"zero\xe2\x80\x8bwidth", R"(string "zero\u{200b}width")"},
      {"e\xcc\x81", R"(string "e\u{301}")"},
      {"\xc2\xa0", R"(string "\u{a0}")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_string(c.text), c.description) << c.description;
}

TEST(Writer, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  write_json_escaped_string(out, "q\" b\\ \b\f\n\r\t \x01\x1f / \x7f é");
  // Raw literals do not interpret \x7f, so that byte is joined in from an ordinary literal; it,
  // the slash and é must come out unchanged.
  EXPECT_EQ(out, R"("q\" b\\ \b\f\n\r\t \u0001\u001f / )"
                 "\x7f"
                 R"( é")");
}

TEST(Writer, ReplacesInvalidUtf8SoTheTextReadsBack) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // Each rejected byte yields its own replacement character: the overlong pair gives two and the
  // encoded surrogate three. The literals with b are split because \xffb would be read as one hex
  // escape.
  const Case cases[] = {
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xc3", "\"\xEF\xBF\xBD\""},                       // cut sequence
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},     // overlong
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // surrogate
      {"ok \xef\xbf\xbd \xf0\x9f\x98\x80", "\"ok \xef\xbf\xbd \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_escaped_string(out, c.text);
    EXPECT_EQ(out, c.written);
    EXPECT_TRUE(parse_value(out).ok()) << out;
  }
}

TEST(Writer, PrettyFormIndentsTwoSpacesAndHasNoFinalLineFeed) {
  std::string out;
  PrettyWriter w(out);
  w.begin_object();
  w.key("a");
  // The writer appends to this same string, so scalars are added to out directly once key or
  // element has put the separator and indent in place.
  out += "1";
  w.key("b");
  w.begin_array();
  w.end_array();
  w.key("c");
  w.begin_array();
  w.element();
  w.begin_object();
  w.end_object();
  w.element();
  out += "2";
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": [\n    {},\n    2\n  ]\n}");
}

TEST(Value, ObjectsKeepTheLastOfARepeatedKeyInKeyOrder) {
  auto value = parse_value(R"({"b":1,"a":2,"b":3,"A":4})");
  ASSERT_TRUE(value.ok());
  const Object& members = value->as_object();
  ASSERT_EQ(members.size(), 3u);
  // Keys are ordered by byte value, which puts A (0x41) before a (0x61), and the second b replaces
  // the first, leaving 3 as its value.
  EXPECT_EQ(members[0].first, "A");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(members[2].first, "b");
  EXPECT_EQ(members[2].second.as_number().u, 3u);
  ASSERT_NE(value->find("a"), nullptr);
  EXPECT_EQ(value->find("c"), nullptr);
}

TEST(Nesting, AllowsOneHundredTwentySevenOpenLevels) {
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_EQ(parse_outcome(nested(127)), "ok");
  // The bracket that opens level 128 is itself the character at fault, hence column 128.
  EXPECT_EQ(parse_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
}

TEST(TextReader, SkipsAnyDepthWithoutRecursion) {
  // Far deeper than the 127 levels the full parse allows; finish_text then shows that the skip
  // left nothing behind.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  TextReader ok(deep);
  EXPECT_TRUE(ok.skip_value());
  EXPECT_TRUE(ok.finish_text());

  struct Case {
    std::string_view text;
    const char* error;
  };
  // Skipping words and checks things differently from parsing: [1,] is reported as a missing value
  // and not as a trailing comma, and 1e400 passes because its value is never computed.
  const Case cases[] = {
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"\"\\ud800\"", "ok"}, // a skipped string is not checked for surrogates
      {"1e400", "ok"},
  };
  for (const auto& c : cases) {
    TextReader r(c.text);
    const bool skipped = r.skip_value();
    EXPECT_EQ(skipped ? std::string("ok") : r.error(), c.error) << c.text;
  }
}

} // namespace
} // namespace kalvo::records::json
