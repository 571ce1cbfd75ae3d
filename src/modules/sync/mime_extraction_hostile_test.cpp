// Hostile MIME: whatever arrives, the extraction returns records of valid UTF-8 and its memory
// stays within a small multiple of the input.

#include "modules/sync/mime_extraction.h"

#include "common/text.h"
#include "tests/support/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace kalvo::sync {
namespace {

std::string deep_nesting(int levels) {
  std::string raw;
  for (int i = 0; i < levels; ++i)
    raw += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
           std::to_string(i) + "\r\n";
  raw += "Content-Type: text/html\r\n\r\n<div>fundo</div>\r\n";
  return raw;
}

std::string long_header_line() {
  std::string raw = "Subject: ";
  raw.append(10 * 1024 * 1024, 'x');
  raw += "\r\nContent-Type: text/plain\r\n\r\ncorpo\r\n";
  return raw;
}

std::string unclosed_boundary() {
  return "Content-Type: multipart/mixed; boundary=aberto\r\n\r\n--aberto\r\n"
         "Content-Type: text/plain\r\n\r\ntexto sem fim\r\n--aberto\r\n"
         "Content-Type: text/html\r\n\r\n<p>continua";
}

std::string bogus_charsets() {
  std::string raw = "Content-Type: multipart/mixed; boundary=c\r\nSubject: "
                    "=?x-bogus?B?/////w==?= =?utf-16?B?2D3YPQ==?= \xFF\xFE\r\n\r\n";
  for (const std::string& charset :
       std::vector<std::string>{"utf-16", "ucs-4", "iso-2022-jp", "../../../etc/passwd",
                                std::string(5000, 'k'), "utf-7", "x-unknown", ""}) {
    raw +=
        "--c\r\nContent-Type: text/plain; charset=\"" + charset +
        "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xFF\xFE\x00\xD8\x1B$B\x80\x81+AGE-\xC3\r\n";
  }
  return raw + "--c--\r\n";
}

struct Hostile {
  std::string name;
  std::string raw;
};

std::vector<Hostile> hostile_inputs() {
  return {
      {"20,000 nested multiparts", deep_nesting(20'000)},
      {"a 10 MB header line", long_header_line()},
      {"an unclosed boundary", unclosed_boundary()},
      {"bogus charsets", bogus_charsets()},
      {"NUL bytes and lone bytes everywhere",
       std::string("Subject: \x00\xC0\xAF\r\nFrom: \xED\xA0\x80\r\n\r\n\x00\xF8\x88\x80\x80\x80",
                   31)},
  };
}

void expect_valid_utf8(const records::CachedMessage& m) {
  for (const std::string* text : {&m.fromAddr, &m.toAddr, &m.ccAddr, &m.subject, &m.bodyPreview,
                                  &m.rawHeaders, &m.receivedAt}) {
    EXPECT_TRUE(common::is_valid_utf8(*text)) << *text;
  }
  EXPECT_TRUE(common::is_valid_utf8(m.body.value_or("")));
}

records::CachedMessage extract(std::string_view raw) {
  records::MailAccount account;
  account.id = "acc";
  test_support::FixedClock clock(common::SystemTime{});
  return parse_fetched_message(account, "acc:inbox:1", "inbox", raw, raw, {}, 0, clock);
}

TEST(HostileMime, EveryFieldIsValidUtf8) {
  for (const Hostile& input : hostile_inputs()) {
    SCOPED_TRACE(input.name);
    records::CachedMessage m = extract(input.raw);
    expect_valid_utf8(m);
    EXPECT_LE(m.bodyPreview.size(), 220u);
    if (std::optional<mime::Message> parsed = mime::Message::parse(input.raw)) {
      for (const IndexedMimePart& part : index_mime_parts(*parsed))
        (void)part;
      for (const auto& [key, uri] : collect_inline_data_uris(*parsed))
        (void)key, (void)uri;
    }
  }
}

TEST(HostileMime, DeepNestingIsReadDownToTheLimitOnly) {
  // Sixty levels down the HTML is found; 200 levels down it is past the walks' limit, and the
  // raw source is the body.
  EXPECT_EQ(extract(deep_nesting(60)).body, "<div>fundo</div>\r\n");
  std::string deep = deep_nesting(200);
  EXPECT_EQ(extract(deep).body, deep);
}

TEST(HostileMime, TheLongHeaderLineIsKeptWhole) {
  records::CachedMessage m = extract(long_header_line());
  EXPECT_EQ(m.subject.size(), 10u * 1024 * 1024);
  EXPECT_EQ(m.body, "corpo\r\n");
}

std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In a child process whose address space may grow by at most 24 times the input plus 64 MiB:
// an extraction that holds more dies of it.
void extract_within_bounded_memory(const std::string& raw) {
  mime::Message::parse("Subject: warm-up\r\n\r\nx"); // the library's own start-up is not counted
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = address_space_in_use() + 24 * raw.size() + (64u << 20);
  setrlimit(RLIMIT_AS, &limit);
  records::CachedMessage m = extract(raw);
  std::exit(m.id.empty() ? 1 : 0);
}

TEST(HostileMimeDeathTest, MemoryStaysBoundedByTheInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Hostile& input : hostile_inputs()) {
    SCOPED_TRACE(input.name);
    EXPECT_EXIT(extract_within_bounded_memory(input.raw), testing::ExitedWithCode(0), "");
  }
}

// Every header the extraction reads, and a part's names and Content-ID, each half a mebibyte of
// "=?" that never become a word.
std::string encoded_word_starts() {
  std::string value;
  while (value.size() < (1u << 19))
    value += "=?x?q?a ";
  return "From: " + value + "\r\nTo: " + value + "\r\nCc: " + value + "\r\nSubject: " + value +
         "\r\nDate: " + value +
         "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; "
         "name=\"" +
         value + "\"\r\nContent-Disposition: attachment; filename=\"" + value +
         "\"\r\nContent-ID: " + value + "\r\n\r\ncorpo\r\n--b--\r\n";
}

// In a child process that the alarm ends after `seconds`.
void extract_within(const std::string& raw, unsigned seconds) {
  alarm(seconds);
  records::CachedMessage m = extract(raw);
  const std::string header = raw.substr(0, raw.find("\r\n\r\n") + 2);
  records::MailAccount account;
  account.id = "acc";
  records::CachedMessage headers_only = parse_fetched_headers(
      account, 1, header, {}, {}, 0, test_support::FixedClock(common::SystemTime{}));
  std::optional<mime::Message> parsed = mime::Message::parse(raw);
  const bool walked = parsed && index_mime_parts(*parsed).size() == 1 &&
                      collect_inline_data_uris(*parsed).size() == 1;
  std::exit(m.subject.size() > (1u << 18) && m.body == "corpo" &&
                    headers_only.fromAddr == m.fromAddr && walked
                ? 0
                : 1);
}

TEST(HostileMimeDeathTest, HeadersFullOfWordStartsAreReadInLinearTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under a second here; many minutes when a word's end was looked for up to the field's end.
  EXPECT_EXIT(extract_within(encoded_word_starts(), 5), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kalvo::sync
