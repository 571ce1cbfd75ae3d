// Extraction speed: parse_fetched_message over a corpus of 1,000 generated messages (10 KiB on
// average: plain, alternative, related with an inline image, mixed with a PDF, windows-1252),
// next to the floor, GMime alone parsing the same bytes and transfer-decoding every part. Run by
// hand:
//   ./build/bench/bench_mime [rounds]

#include "bench/corpus_text.h"
#include "bench/paired.h"
#include "modules/sync/mime_extraction.h"
#include "tests/support/clock.h"

#include <gmime/gmime.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using bench::words;

// Appends random alphabet characters in whole groups of four, so the result decodes without '='
// padding: 17,000 bytes give 5,667 groups, 22,668 characters, which decode to 17,001 bytes. The
// content is noise; only its size and its line layout matter.
std::string base64_lines(std::mt19937& random, std::size_t bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t chars = (bytes + 2) / 3 * 4;
  for (std::size_t i = 0; i < chars; ++i) {
    out.push_back(kAlphabet[random() % 64]);
    // Breaks after each 76th character, the longest line MIME allows for base64.
    if (i % 76 == 75)
      out += "\r\n";
  }
  // The closing line break puts the boundary that the callers append at the start of a line, where
  // a parser looks for it.
  return out + "\r\n";
}

// Suits text whose non-ASCII characters are UTF-8 pairs led by 0xC3, that is U+00C0 to U+00FF.
// Other bytes pass through unchanged, and no soft line breaks are added.
std::string quoted_printable_latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC3 && i + 1 < utf8.size()) {
      // The second byte plus 0x40 is the Latin-1 code: "é" is C3 A9, and A9 + 40 gives "=E9". The
      // increment consumes that byte, and the bound above keeps a lone 0xC3 at the end from
      // reading past the text.
      out += fmt::format("={:02X}", 0x40 + static_cast<unsigned char>(utf8[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The index picks the shape by its remainder modulo 5, so 1,000 messages hold 200 of each. The
// shared head ends without a blank line because each case adds its own Content-Type before the
// body.
std::string message(std::mt19937& random, std::size_t i) {
  std::string head = fmt::format(
      "Return-Path: <s{0}@example.com>\r\nReceived: from mx.example.com by imap.example.com; "
      "Tue, 1 Jul 2003 10:52:37 +0200\r\nFrom: =?UTF-8?Q?Jos=C3=A9_{0}?= <s{0}@example.com>\r\n"
      "To: Eu <eu@example.com>\r\nCc: equipe@example.com\r\nSubject: =?UTF-8?Q?Relat=C3=B3rio?= "
      "{0}\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <{0}@example.com>\r\n"
      "MIME-Version: 1.0\r\n",
      i);
  switch (i % 5) {
  case 0:
    return head +
           "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
           "quoted-printable\r\n\r\n" +
           quoted_printable_latin1(words(random, 4000));
  case 1: {
    std::string text = words(random, 3000);
    return head +
           "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\nContent-Type: "
           "text/plain; charset=utf-8\r\n\r\n" +
           text + "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><div>" +
           text + "</div></body></html>\r\n--alt--\r\n";
  }
  case 2:
    return head +
           "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\nContent-Type: "
           "text/html; charset=utf-8\r\n\r\n<div><img src=\"cid:logo\">" +
           words(random, 3000) +
           "</div>\r\n--rel\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\n"
           "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(random, 6000) + "--rel--\r\n";
  case 3:
    return head +
           "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: "
           "text/plain; charset=utf-8\r\n\r\n" +
           words(random, 1500) +
           "\r\n--mix\r\nContent-Type: application/pdf; name=\"nota.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"nota.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_lines(random, 17000) + "--mix--\r\n";
  default: {
    std::string text = words(random, 4000);
    std::replace(text.begin(), text.end(), '\xC3', '\x93');
    return head +
           "Content-Type: text/plain; charset=windows-1252\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           text;
  }
  }
}

struct GMimeUnref {
  // unique_ptr skips the deleter for null, so a failed parse needs no special case.
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T> using Owned = std::unique_ptr<T, GMimeUnref>;

// Called for each node of the message tree; containers such as multiparts are passed over, and the
// leaves add their decoded size to the total behind `sink`.
void decode_part(GMimeObject*, GMimeObject* part, gpointer sink) {
  if (!GMIME_IS_PART(part))
    return;
  // Borrowed from the part, hence not wrapped in Owned.
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  if (!content)
    return;
  Owned<GMimeStream> out(g_mime_stream_mem_new());
  // Writing the wrapper out is what undoes the base64 or quoted-printable encoding; parsing alone
  // leaves the content encoded.
  g_mime_data_wrapper_write_to_stream(content, out.get());
  *static_cast<std::size_t*>(sink) +=
      g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()))->len;
}

// Returns the decoded bytes of all leaf parts, or 0 when no message could be built.
std::size_t gmime_floor(const std::string& raw) {
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_persist_stream(parser.get(), TRUE);
  Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  std::size_t decoded = 0;
  if (message)
    g_mime_message_foreach(message.get(), decode_part, &decoded);
  return decoded;
}

} // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The fixed seed repeats the same random sequence on every run.
  std::mt19937 random(7);
  std::vector<std::string> corpus;
  std::size_t total = 0;
  for (std::size_t i = 0; i < 1000; ++i) {
    corpus.push_back(message(random, i));
    total += corpus.back().size();
  }
  records::MailAccount account;
  account.id = "acc";
  account.email = "eu@example.com";
  const std::vector<std::string> flags = {"\\Seen"};
  test_support::FixedClock clock{common::SystemTime{}};

  // The extraction starts GMime, for both, before anything is timed.
  sync::parse_fetched_message(account, "acc:inbox:1", "inbox", corpus.front(), {}, flags, 0, clock);
  // Has to follow the extraction above, since gmime_floor does not initialise GMime itself.
  gmime_floor(corpus.front());
  // Both sides add to this and the end of main reads it, so the timed work has a result that is
  // used.
  std::size_t sink = 0;
  const auto floor_all = [&] {
    for (const std::string& raw : corpus)
      sink += gmime_floor(raw);
  };
  const auto extract_all = [&] {
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      // The seventh argument is true just for the messages with the PDF, case 3 of message().
      records::CachedMessage m = sync::parse_fetched_message(
          account, "acc:inbox:1", "inbox", corpus[i], corpus[i], flags, i % 5 == 3, clock);
      sink += m.bodyPreview.size();
    }
  };
  // Rounds alternate which of the two runs first; each round is one pair.
  const bench::Pairs pairs = bench::run_pairs(rounds, extract_all, floor_all);
  // One pass over the corpus; the medians below are milliseconds, so 10 MiB in 50 ms prints as 200
  // MiB/s.
  const double megabytes = static_cast<double>(total) / (1024.0 * 1024.0);
  std::printf("corpus: %zu messages, %.1f MiB (%.1f KiB on average), %d pairs\n", corpus.size(),
              megabytes, static_cast<double>(total) / 1024.0 / 1000.0, rounds);
  std::printf("GMime parse + decode every part: %8.1f MiB/s (median)\n",
              megabytes / (bench::median_of(pairs.base) / 1000));
  std::printf("parse_fetched_message:           %8.1f MiB/s (median)\n",
              megabytes / (bench::median_of(pairs.subject) / 1000));
  // At 0.7, a floor of 70 ms leaves the extraction 100 ms for the same corpus.
  const bool met = bench::report_goal("extraction rate / the floor's", bench::rate_ratios(pairs),
                                      bench::Goal::at_least(0.7));
  if (sink == 0)
    return 1;
  // The status tells a missed goal, 2, from a run that produced nothing, 1.
  return met ? 0 : 2;
}
