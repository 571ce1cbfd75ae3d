// Gmail conversion speed: 1,000 full-format message replies (about 50 KiB each: alternative
// parts in UTF-8, windows-1252 quoted-printable and base64 transfer encodings, all base64url as
// Gmail sends them, with an attachment part) read into GmailMessage and converted into cached
// messages, next to the bare record read of the same bytes. Run by hand:
//   ./build-bench/bench/bench_gmail_conversion [rounds]

#include "bench/corpus_text.h"
#include "bench/paired.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/net/base64.h"
#include "records/gmail_api_records.h"
#include "records/json/writer.h"
#include "tests/support/clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kalvo;
using bench::words;

// UTF-8 text of Latin letters as windows-1252 quoted-printable with soft breaks.
std::string quoted_printable_1252(std::string_view utf8) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    std::string piece;
    // A byte 0xC3 leads the two-byte UTF-8 form of U+00C0 to U+00FF, where windows-1252 has the
    // same codes. The second byte runs from 0x80, so adding 0x40 gives the code: "ó" is C3 B3, and
    // B3 + 40 = F3 is written "=F3". The increment of i consumes that second byte. Letters under
    // another lead byte are not converted, so the input must keep to this range.
    if (c == 0xC3 && i + 1 < utf8.size()) {
      piece = fmt::format("={:02X}", 0x40 + static_cast<unsigned char>(utf8[++i]));
    } else if (c == '=') {
      piece = "=3D";
    } else {
      piece.assign(1, static_cast<char>(c));
    }
    // The piece is measured whole before it is added, so an "=F3" is not split by a soft break.
    // The limit of 75 leaves room for the "=" that ends the line as its 76th character: at 73, a
    // three-byte piece would make 76, so the break goes first.
    if (c == '\n')
      line = 0;
    else if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  }
  return out;
}

// 57 bytes fill one line of 76 characters; 58 bytes give 80, a full line and one of 4. The last
// line ends in CRLF too, whatever its length.
std::string base64_lines(std::string_view bytes) {
  const std::string flat = net::base64_encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < flat.size(); i += 76)
    out += flat.substr(i, 76) + "\r\n";
  return out;
}

// The result brings its own quotes: the templates below place it after "value": or "snippet": with
// none around it.
std::string json_string(std::string_view text) {
  std::string out;
  records::json::write_json_escaped_string(out, text);
  return out;
}

// `bytes` must already carry the transfer encoding named in `transfer`; base64url is laid over it
// here, and "size" counts the bytes before that layer. Only the Content-Type value is escaped, as
// its charset may hold quotes, so `type` and `transfer` must need no escaping.
std::string part(std::string_view type, std::string_view charset, std::string_view transfer,
                 std::string_view bytes) {
  return fmt::format(
      R"({{"partId":"0","mimeType":"{}","filename":"","headers":[{{"name":"Content-Type","value":{}}},{{"name":"Content-Transfer-Encoding","value":"{}"}}],"body":{{"size":{},"data":"{}"}}}})",
      type, json_string(fmt::format("{}; charset={}", type, charset)), transfer, bytes.size(),
      net::base64url_encode(bytes));
}

// One text of at least 16 KiB fills both alternatives, and n picks their encoding. It draws on the
// shared generator, so a reply's text depends on the replies built before it.
std::string reply(std::mt19937& random, int n) {
  const std::string text = words(random, 16 * 1024);
  std::string html = "<html><body><div>";
  // Paragraphs of about 200 bytes, cut between words so every character stays whole.
  for (std::size_t i = 0; i < text.size();) {
    // The search starts 200 bytes on, or at the end of the text, where it finds nothing and the
    // rest becomes the last paragraph. `end` is therefore past `i` and the loop advances. The
    // space found opens the next paragraph, so no byte is lost.
    std::size_t end = text.find(' ', std::min(text.size(), i + 200));
    end = end == std::string::npos ? text.size() : end;
    html += "<p>" + text.substr(i, end - i) + "</p>\r\n";
    i = end;
  }
  html += "</div></body></html>";
  std::string plain_part, html_part;
  // Over n = 0 to 999 this gives 334 unencoded replies and 333 of each other kind.
  switch (n % 3) {
  case 0:
    plain_part = part("text/plain", "UTF-8", "7bit", text);
    html_part = part("text/html", "UTF-8", "7bit", html);
    break;
  case 1:
    // The two charset labels differ on purpose of the data, one quoted and one bare, yet the same
    // encoder serves both: ISO-8859-1 and windows-1252 agree on the accented letters it writes.
    plain_part =
        part("text/plain", "\"ISO-8859-1\"", "quoted-printable", quoted_printable_1252(text));
    html_part = part("text/html", "windows-1252", "quoted-printable", quoted_printable_1252(html));
    break;
  default:
    plain_part = part("text/plain", "utf-8", "base64", base64_lines(text));
    html_part = part("text/html", "utf-8", "base64", base64_lines(html));
    break;
  }
  const std::string headers = fmt::format(
      R"([{{"name":"Date","value":"Tue, 14 Nov 2023 19:13:{:02} -0300"}},{{"name":"From","value":"Ana <ana@example.com>"}},{{"name":"To","value":"conta@gmail.com"}},{{"name":"Subject","value":{}}},{{"name":"Message-ID","value":"<{}@example.com>"}}])",
      n % 60, json_string("Relatório " + std::to_string(n)), n);
  // The PDF part has an attachmentId and no data, and is the one attachment that convert_all
  // expects. With n = 255 the message id is 18c000ff and the internalDate ends in 255
  // milliseconds.
  return fmt::format(
      R"({{"id":"18c{:05x}","threadId":"18c{:05x}","labelIds":["INBOX","UNREAD"],"snippet":{},"historyId":"9{}","internalDate":"1700000000{:03}","sizeEstimate":{},"payload":{{"partId":"","mimeType":"multipart/mixed","filename":"","headers":{},"body":{{"size":0}},"parts":[{{"mimeType":"multipart/alternative","filename":"","headers":[],"body":{{"size":0}},"parts":[{},{}]}},{{"partId":"1","mimeType":"application/pdf","filename":"relatório {}.pdf","headers":[],"body":{{"attachmentId":"ANGjdJ{:08x}","size":48213}}}}]}}}})",
      n, n, json_string(text.substr(0, 150)), n, n % 1000, text.size() + html.size(), headers,
      plain_part, html_part, n, n);
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // The fixed seed makes the replies the same in every run, so figures from different runs are of
  // the same bytes.
  std::mt19937 random(7);
  std::vector<std::string> replies;
  std::size_t total = 0;
  for (int n = 0; n < 1000; ++n) {
    replies.push_back(reply(random, n));
    total += replies.back().size();
  }
  records::MailAccount account;
  account.id = "acc";
  account.email = "conta@gmail.com";
  const test_support::FixedClock clock{common::SystemTime{}};

  // Both loops add to this sum and the report prints its last digit, so the compiler cannot drop
  // the work as unused.
  std::size_t sink = 0;
  const auto read_all = [&] {
    for (const auto& text : replies) {
      auto message = records::read_gmail_message(text);
      if (!message) {
        std::fprintf(stderr, "%s\n", message.error().c_str());
        std::abort();
      }
      sink += message->snippet.size();
    }
  };
  // The read is part of this side as well, so the ratio to read_all shows what the conversion adds
  // to it.
  const auto convert_all = [&] {
    for (const auto& text : replies) {
      auto message = records::read_gmail_message(text);
      if (!message)
        std::abort();
      const auto cached = gmail_api::build_cached_message_from_gmail(
          account, "acc:inbox:gmail:" + message->id, "inbox", *message, true, clock);
      // A conversion that lost the body or the PDF part would be timed for less work, so it ends
      // the run instead.
      if (!cached.message.body || cached.attachments.size() != 1)
        std::abort();
      sink += cached.message.bodyPreview.size();
    }
  };
  // Rounds alternate which of the two runs first, so a busy machine slows both alike; each round
  // is one pair.
  const bench::Pairs pairs = bench::run_pairs(rounds, convert_all, read_all);
  // Megabytes here are decimal, and the rates count the JSON text of the replies, not the decoded
  // mail. The medians are in milliseconds, hence the division by 1000 below.
  const double mb = static_cast<double>(total) / 1e6;
  std::printf("1000 replies, %.1f MB (%.1f KiB each), %d pairs   [%zu]\n", mb,
              static_cast<double>(total) / 1000 / 1024, rounds, sink % 10);
  std::printf("bare record read:         %7.1f MB/s (median)\n",
              mb / (bench::median_of(pairs.base) / 1000));
  std::printf("read and full conversion: %7.1f MB/s (median)\n",
              mb / (bench::median_of(pairs.subject) / 1000));
  // A ratio of 0.5 means that reading and converting take twice the time of the read alone, so the
  // conversion may cost as much as the read itself. A missed goal exits with 2.
  return bench::report_goal("conversion rate / the bare read's", bench::rate_ratios(pairs),
                            bench::Goal::at_least(0.5))
             ? 0
             : 2;
}
