/*
 * Converts messages from the Gmail API into cached messages with plain fields, a UTF-8 body, a
 * short preview and attachment records. Part data passes through three layers in a fixed order:
 * the API's base64url, the part's own transfer encoding, then its charset. The body is chosen from
 * the HTML part, the plain part or the snippet, and the preview is made from that choice, so it
 * has to come last. Missing or unreadable pieces mostly lead to a fallback and not to an error.
 * The functions share constant tables and no changing state.
 */
#include "modules/gmail_api/message_conversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/text.h"
#include "common/time.h"
#include "modules/gmail_api/byte_words.h"
#include "modules/gmail_api/text_charset.h"
#include "modules/mime/date.h"
#include "modules/net/base64.h"

namespace kalvo::gmail_api {
namespace {

using records::GmailHeader;
using records::GmailPayload;

// Header names match in any letter case and the first match wins. The pointer leads into the given
// vector and is valid as long as that is neither changed nor destroyed.
const GmailHeader* first_header(const std::vector<GmailHeader>& headers, std::string_view name) {
  for (const auto& header : headers)
    if (common::ascii_iequals(header.name, name))
      return &header;
  return nullptr;
}

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  for (const auto& id : labels)
    if (common::ascii_iequals(id, label))
      return true;
  return false;
}

// A text shorter than the prefix never matches, so callers may pass what is left at the end of a
// text.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         common::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// A loop, because several marks may follow each other.
std::string_view skip_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  return text;
}

std::string_view skip_unicode_whitespace(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves `next` past one character. `pos` follows only when that character is blank,
    // so the returned view starts exactly at the first other character and never inside one.
    std::size_t next = pos;
    if (!common::is_unicode_whitespace(common::decode_utf8(text, next)))
      break;
    pos = next;
  }
  return text.substr(pos);
}

// Milliseconds since the epoch with an optional sign; none outside the range a time can hold.
std::optional<common::SystemTime> parse_internal_date(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Covers both an empty text and a sign with nothing after it.
  if (text.empty())
    return std::nullopt;
  // The largest 64-bit value divided by the nanoseconds in a millisecond: 9223372036854 ms. Up to
  // there the same time also fits in 64 bits when counted in nanoseconds.
  constexpr std::int64_t kMaxMillis = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  std::int64_t millis = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    millis = millis * 10 + (c - '0');
    // Tested after each digit, so `millis` is within the limit before it is multiplied by ten, and
    // the multiplication cannot overflow however long the text is.
    if (millis > kMaxMillis)
      return std::nullopt;
  }
  if (negative)
    millis = -millis;
  return common::SystemTime{std::chrono::milliseconds(millis)};
}

// Prefers the Date header, then Gmail's internal date, then the current time. A value that cannot
// be read counts as missing, so a broken Date header falls through to the next source and there is
// always a result.
std::string received_at(const records::GmailMessage& message, const common::Clock& clock) {
  if (message.payload)
    if (const auto* date = first_header(message.payload->headers, "Date"))
      if (auto time = mime::parse_rfc2822_date(date->value))
        return common::format_rfc3339_utc(*time);
  if (message.internalDate)
    if (auto time = parse_internal_date(*message.internalDate))
      return common::format_rfc3339_utc(*time);
  return common::format_rfc3339_utc(clock.now());
}

// Tab, line feed, form feed, carriage return and space.
constexpr std::array<bool, 256> kAsciiWhitespace = [] {
  std::array<bool, 256> table{};
  table['\t'] = table['\n'] = table['\f'] = table['\r'] = table[' '] = true;
  return table;
}();

// The bytes the quoted-printable decoder keeps: tab, carriage return, line feed and printable
// ASCII.
constexpr std::array<bool, 256> kQpKeptBytes = [] {
  std::array<bool, 256> table{};
  table['\t'] = table['\r'] = table['\n'] = true;
  for (int c = 0x20; c <= 0x7E; ++c)
    table[c] = true;
  return table;
}();

// The bytes that end a run of quoted-printable text copied as it is.
constexpr std::array<bool, 256> kQpSpecialBytes = [] {
  std::array<bool, 256> table{};
  table['='] = table['\r'] = table['\n'] = true;
  return table;
}();

// Hexadecimal digit values, either case; -1 for any other byte.
constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  for (int c = 0; c < 10; ++c)
    table['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c)
    table['a' + c] = table['A' + c] = static_cast<signed char>(10 + c);
  return table;
}();

// Lenient: soft line breaks (with blanks before them) are joined, line breaks come out as CRLF,
// and an "=" that starts no escape stays as written.
std::string decode_quoted_printable(std::string_view in) {
  // Most bodies hold no byte to drop, and are then read in place. The test takes no branch per
  // byte.
  bool all_kept = true;
  for (unsigned char c : in)
    all_kept &= kQpKeptBytes[c];
  // Must outlive `src`, which may point into it, and must not change once `src` is set.
  std::string filtered;
  std::string_view src = in;
  if (!all_kept) {
    filtered.reserve(in.size());
    for (unsigned char c : in)
      if (kQpKeptBytes[c])
        filtered.push_back(static_cast<char>(c));
    src = filtered;
  }
  // Each input byte gives at most one output byte, and a line feed two (a lone LF becomes CRLF).
  const std::size_t line_feeds = detail::count_byte(src, '\n');
  // Allocated at its largest possible size and cut at the end, so the loop can write through a
  // bare pointer. "a" LF "b" has three bytes and one line feed, and the four bytes are used up by
  // "a" CR LF "b".
  std::string out(src.size() + line_feeds, '\0');
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(src.data());
  const std::size_t n = src.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time up to the next "=" or line break. The output has room for the eight
    // even when fewer are kept: it is never further ahead than the line feeds read so far.
    if (i + 8 <= n) {
      // Loaded with memcpy because p + i need not be aligned for a 64-bit read.
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      std::memcpy(o, &word, 8);
      const std::uint64_t special = detail::byte_matches(word, '=') |
                                    detail::byte_matches(word, '\r') |
                                    detail::byte_matches(word, '\n');
      if (special == 0) {
        o += 8;
        i += 8;
        continue;
      }
      // The lowest mark belongs to the first special byte, and dividing its bit position by 8
      // gives that byte's index. In "abc=20de" it is 3: three bytes count as written, and later
      // output overwrites the rest of the copied word.
      const auto kept = static_cast<std::size_t>(std::countr_zero(special) / 8);
      o += kept;
      i += kept;
    }
    const unsigned char c = p[i];
    // After the word step the byte here is a special one. Within the last seven bytes it may be an
    // ordinary one, which is copied singly.
    if (!kQpSpecialBytes[c]) {
      *o++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == '=') {
      // `j` looks past blanks for a line break without moving `i`. If none follows, the blanks are
      // still unread and come out as text: "= x" stays "= x".
      std::size_t j = i + 1;
      while (j < n && (p[j] == ' ' || p[j] == '\t'))
        ++j;
      // Nothing but blanks after the "=" counts as a soft break at the end of the text, and they
      // are dropped with it.
      if (j == n) {
        i = n;
      } else if (p[j] == '\n') {
        i = j + 1;
      } else if (p[j] == '\r' && j + 1 < n && p[j + 1] == '\n') {
        i = j + 2;
      } else if (i + 2 < n && kHexValues[p[i + 1]] >= 0 && kHexValues[p[i + 2]] >= 0) {
        *o++ = static_cast<char>(kHexValues[p[i + 1]] * 16 + kHexValues[p[i + 2]]);
        // For "=3D" the two digits give 3 * 16 + 13 = 61, which is "=". The result is not scanned
        // again, so it cannot start another escape.
        i += 3;
      } else {
        *o++ = '=';
        // Moves past the "=" alone, so the bytes after it are read in the normal way: "=zz" comes
        // out unchanged.
        ++i;
      }
    } else if (c == '\n') {
      *o++ = '\r';
      *o++ = '\n';
      ++i;
    } else if (i + 1 < n && p[i + 1] == '\n') {
      *o++ = '\r';
      *o++ = '\n';
      // The pair is taken in one step. Were the LF left for the next round, it would be given a
      // second CR.
      i += 2;
    } else {
      *o++ = static_cast<char>(c);
      // A CR without an LF is kept as it is.
      ++i;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::optional<std::string> decode_base64_transfer(std::string_view bytes) {
  // The decoder refuses every byte outside the alphabet and every "=" but the final padding,
  // which is all the alphabet test asks, so none is made apart.
  const std::string compact = strip_ascii_whitespace(bytes);
  // Whole groups of four are required and at least one of them, so a text that is empty after
  // stripping counts as not decoded.
  if (compact.size() < 4 || compact.size() % 4 != 0)
    return std::nullopt;
  auto decoded = net::base64_decode(compact);
  if (!decoded)
    return std::nullopt;
  return std::move(decoded).value();
}

// Finds the charset parameter of the Content-Type header: `text/plain; Charset="UTF-8"` gives
// "utf-8". The first charset wins, and none is returned when the header or the parameter is
// missing.
std::optional<std::string> charset_label(const std::vector<GmailHeader>& headers) {
  const auto* content_type = first_header(headers, "Content-Type");
  if (!content_type)
    return std::nullopt;
  std::string_view rest = content_type->value;
  const auto first = rest.find(';');
  // No ";" means a media type without parameters.
  if (first == std::string_view::npos)
    return std::nullopt;
  rest.remove_prefix(first + 1);
  while (true) {
    const auto end = rest.find(';');
    // On the last parameter `end` is npos, and substr then takes the whole remainder.
    const std::string_view piece = rest.substr(0, end);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos &&
        common::ascii_iequals(common::trim(piece.substr(0, eq)), "charset")) {
      std::string_view value = common::trim(piece.substr(eq + 1));
      while (!value.empty() && (value.front() == '"' || value.front() == '\''))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\''))
        value.remove_suffix(1);
      // Trimmed once more because blanks may stand inside the quotes that were just removed.
      return common::ascii_lowercase(common::trim(value));
    }
    if (end == std::string_view::npos)
      return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

bool type_matches(const GmailPayload& part, std::string_view mime_type) {
  return common::ascii_iequals(part.mimeType, mime_type);
}

// decode_part_text of bytes the caller hands over, so text that needs no conversion is not copied.
std::string decode_owned_part_text(const std::vector<GmailHeader>& headers, std::string bytes) {
  std::string transfer;
  // With no such header `transfer` stays empty, neither branch below applies, and the bytes go on
  // unchanged.
  if (const auto* header = first_header(headers, "Content-Transfer-Encoding"))
    transfer = common::ascii_lowercase(common::trim(header->value));
  // The transfer encoding has to be undone before the charset step, since both the UTF-8 test and
  // the conversion need the part's real bytes.
  if (transfer == "quoted-printable") {
    bytes = decode_quoted_printable(bytes);
  } else if (transfer == "base64") {
    // A body that is labelled base64 but does not decode is kept as it is, so the text is still
    // shown.
    if (auto decoded = decode_base64_transfer(bytes))
      bytes = std::move(*decoded);
  }
  std::optional<EncodingName> encoding;
  if (auto label = charset_label(headers))
    encoding = encoding_for_label(*label);
  // Reached when no charset is named or its name is not known. Valid UTF-8 is taken as such, and
  // anything else as windows-1252. The dereference below relies on encoding_for_label knowing
  // these two names.
  if (!encoding)
    encoding = encoding_for_label(is_valid_utf8(bytes) ? "utf-8" : "windows-1252");
  return decode_to_utf8(std::move(bytes), *encoding);
}

} // namespace

// Undoes the API's base64url layer alone; the part's transfer encoding and charset are still in
// place. A part without data and one whose data cannot be decoded both give no value.
std::optional<std::string> decoded_part_data(const GmailPayload& part) {
  if (!part.body || !part.body->data)
    return std::nullopt;
  auto bytes = decode_gmail_attachment_data(*part.body->data);
  if (!bytes)
    return std::nullopt;
  return std::move(bytes).value();
}

// Accepts both spellings of base64url: "QUI" and "QUI=" both give the bytes "AB". When both
// attempts fail, the error is the one from the padded attempt.
Result<std::string> decode_gmail_attachment_data(std::string_view data) {
  if (auto bytes = net::base64url_decode(data, net::Base64Padding::none))
    return bytes;
  return net::base64url_decode(data, net::Base64Padding::required);
}

std::string strip_ascii_whitespace(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  char* o = out.data();
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Eight bytes at a time up to the next byte below "!", which every blank is; the output never
  // runs ahead of the input, so the eight always fit.
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    std::memcpy(o, &word, 8);
    // Marks candidates only: other control bytes also lie below "!" and are sorted out by the
    // table further down.
    const std::uint64_t low = detail::bytes_below(word, '!');
    if (low == 0) {
      o += 8;
      i += 8;
      continue;
    }
    // For "ab cdefg" the first low byte is at index 2, so two bytes count as written. The loop
    // then handles the blank by itself and loads the next word right after it.
    const auto run = static_cast<std::size_t>(std::countr_zero(low) / 8);
    o += run;
    i += run;
    *o = p[i];
    // Adds one for a byte that is kept and zero for a blank, so the next write overwrites the
    // blank. A control byte outside the table, such as a vertical tab, is kept.
    o += !kAsciiWhitespace[static_cast<unsigned char>(p[i])];
    ++i;
  }
  // A blank is written and then written over: no branch per byte.
  for (; i < n; ++i) {
    *o = p[i];
    o += !kAsciiWhitespace[static_cast<unsigned char>(p[i])];
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// The decoder needs a string it may change, so borrowed bytes are copied once here.
std::string decode_part_text(const std::vector<GmailHeader>& headers, std::string_view bytes) {
  return decode_owned_part_text(headers, std::string(bytes));
}

// Searches depth first, the part itself before its children, and the first part of the type with
// readable data wins. A multipart container does not match by its type and simply leads on to its
// children. A matching part whose data cannot be decoded does not end the search.
std::optional<std::string> decode_part_body(const GmailPayload& part, std::string_view mime_type) {
  if (type_matches(part, mime_type))
    if (auto bytes = decoded_part_data(part))
      return decode_owned_part_text(part.headers, std::move(*bytes));
  for (const auto& child : part.parts)
    if (auto text = decode_part_body(child, mime_type))
      return text;
  return std::nullopt;
}

// Makes the one-line preview: tags and runs of blanks shrink to a single space, and nothing is put
// before the first visible character. "<p>Oi</p> <b>a</b>" becomes "Oi a". The limit counts
// characters, not bytes, so a multi-byte character is never cut.
std::string html_to_plain_text(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  bool in_tag = false;
  std::size_t pos = 0;
  while (pos < text.size() && count < kPreviewCharacters) {
    // Remembers where the character begins, so its original bytes can be copied without encoding
    // it again.
    const std::size_t start = pos;
    const char32_t c = common::decode_utf8(text, pos);
    bool blank;
    if (in_tag) {
      if (c == '>')
        in_tag = false;
      continue;
    }
    if (c == '<') {
      // A tag without its ">" takes the rest of the text with it.
      if (text.find('>', pos) == std::string_view::npos)
        break;
      // A ">" is known to follow, so the tag state is sure to end. The tag itself counts as a
      // blank, which keeps words on both sides of it apart.
      in_tag = true;
      blank = true;
    } else {
      blank = c == '>' || common::is_unicode_whitespace(c);
    }
    if (blank) {
      // The space is noted here and written when a visible character follows, so blanks at the end
      // of the text add nothing.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
      // The space counts towards the limit. If it is the last character allowed, the text ends
      // with it.
      if (++count == kPreviewCharacters)
        break;
    }
    out.append(text.substr(start, pos - start));
    ++count;
  }
  return out;
}

// Recognises a body that is still raw MIME source. At the start, after byte order marks and
// blanks, one of three header names is enough; later on, a Content-Type at the beginning of a line
// counts. Only CRLF is seen as a line break for this.
bool looks_like_mime_headers(std::string_view text) {
  const std::string_view rest = skip_unicode_whitespace(skip_byte_order_marks(text));
  for (std::string_view prefix : {"content-type:", "mime-version:", "content-transfer-encoding:"})
    if (starts_with_ignoring_case(rest, prefix))
      return true;
  // The search may find a CRLF at the very end; the rest after it is then empty and matches
  // nothing.
  for (auto at = rest.find("\r\n"); at != std::string_view::npos; at = rest.find("\r\n", at + 2))
    if (starts_with_ignoring_case(rest.substr(at + 2), "content-type:"))
      return true;
  return false;
}

bool looks_like_html(std::string_view text) {
  // Asked first because raw MIME source can contain an HTML part, and its tags would otherwise
  // make the whole source pass as HTML.
  if (looks_like_mime_headers(text))
    return false;
  const std::string_view rest = skip_byte_order_marks(text);
  static constexpr std::string_view kMarkers[] = {"<!doctype", "<html", "<head",  "<body",
                                                  "<div",      "<p",    "<table", "<span",
                                                  "<style",    "<img",  "<br"};
  // Looks at every "<" and compares beginnings, so "<p" also matches "<p class=" and "<pre>",
  // while "a < b" matches nothing.
  for (std::size_t at = rest.find('<'); at != std::string_view::npos; at = rest.find('<', at + 1))
    for (std::string_view marker : kMarkers)
      if (starts_with_ignoring_case(rest.substr(at), marker))
        return true;
  return false;
}

// Appends to `out` a record for the part and for the parts below it, each part before its
// children, so the order follows the message. A blank attachment id or file name keeps a part out
// of the list, but its children are still visited.
void build_gmail_attachment_record(const std::string& message_id, const GmailPayload& part,
                                   std::vector<records::CachedAttachment>& out) {
  if (part.body && part.body->attachmentId && !common::is_blank(*part.body->attachmentId) &&
      !common::is_blank(part.filename)) {
    // The record id joins both ids, as in "m::a", since the attachment id alone does not say which
    // message it belongs to. Nothing has been downloaded yet, so there is no cached path.
    out.push_back(records::CachedAttachment{
        .id = message_id + "::" + *part.body->attachmentId,
        .messageId = message_id,
        .fileName = part.filename,
        .mimeType = part.mimeType,
        .sizeBytes = part.body->size.value_or(0),
        .cachedPath = std::nullopt,
    });
  }
  for (const auto& child : part.parts)
    build_gmail_attachment_record(message_id, child, out);
}

// Works on headers: one "Name: value" line for each, in the given order and with repeated names
// kept.
std::vector<std::string> collect_gmail_part_texts(const std::vector<GmailHeader>& headers) {
  std::vector<std::string> lines;
  lines.reserve(headers.size());
  for (const auto& header : headers)
    lines.push_back(header.name + ": " + header.value);
  return lines;
}

// Takes the Gmail id out of a cached message id: "acc:inbox:gmail:m1" gives "m1". The account id
// is tested for being blank or "local" and is not compared with the start of the message id.
std::optional<std::string> parse_gmail_message_id(std::string_view account_id,
                                                  std::string_view message_id) {
  if (common::is_blank(account_id) || common::ascii_iequals(account_id, "local"))
    return std::nullopt;
  constexpr std::string_view kMarker = ":gmail:";
  const auto at = message_id.find(kMarker);
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view id = message_id.substr(at + kMarker.size());
  // Cuts at a second marker, so "a:gmail:m1:gmail:x" gives "m1". Without one, find returns npos
  // and the whole rest is kept.
  id = id.substr(0, id.find(kMarker));
  if (common::is_blank(id))
    return std::nullopt;
  return std::string(id);
}

// With `full` unset, the body stays empty and no attachments are collected; the headers, the time,
// the flags and a preview from the snippet are filled in either way.
db::CachedMessageWithAttachments
build_cached_message_from_gmail(const records::MailAccount& account, const std::string& message_id,
                                const std::string& folder, const records::GmailMessage& message,
                                bool full, const common::Clock& clock) {
  db::CachedMessageWithAttachments out;
  auto& cached = out.message;
  cached.id = message_id;
  cached.accountId = account.id;
  cached.folder = folder;
  // The subject and recipient are set before the headers are read, so they remain when the message
  // has no such header.
  cached.subject = "(sem assunto)";
  cached.toAddr = account.email;
  if (message.payload) {
    const auto& headers = message.payload->headers;
    // Writes through the reference only if the header exists, which is what preserves those
    // defaults. A header that is present but empty does replace them.
    auto take = [&](std::string_view name, std::string& field) {
      if (const auto* header = first_header(headers, name))
        field = header->value;
    };
    take("Subject", cached.subject);
    take("From", cached.fromAddr);
    take("To", cached.toAddr);
    take("Cc", cached.ccAddr);
    const auto lines = collect_gmail_part_texts(headers);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The CRLF goes between lines, so the stored headers do not end with one.
      if (i > 0)
        cached.rawHeaders.append("\r\n");
      cached.rawHeaders.append(lines[i]);
    }
  }
  cached.receivedAt = received_at(message, clock);

  if (full) {
    if (message.payload) {
      // HTML is taken only if it has content and really looks like HTML. Otherwise the plain part
      // is tried, and it must not be raw MIME source. If both are refused, the body is still unset
      // and the snippet below can step in.
      if (auto html = decode_part_body(*message.payload, "text/html");
          html && !common::is_blank(*html) && looks_like_html(*html)) {
        cached.body = std::move(*html);
      } else if (auto plain = decode_part_body(*message.payload, "text/plain");
                 plain && !common::is_blank(*plain) && !looks_like_mime_headers(*plain)) {
        cached.body = std::move(*plain);
      }
    }
    if (!cached.body && !common::is_blank(message.snippet))
      cached.body = message.snippet;
    if (message.payload)
      build_gmail_attachment_record(message_id, *message.payload, out.attachments);
  }
  // Has to follow the choice of the body. Without a body the snippet goes through the same
  // cleaning.
  cached.bodyPreview = html_to_plain_text(cached.body ? *cached.body : message.snippet);
  // Gmail marks unread messages with a label, so a message without any labels counts as read.
  cached.isRead = !has_label(message.labelIds, "UNREAD");
  cached.isImportant =
      has_label(message.labelIds, "IMPORTANT") || has_label(message.labelIds, "STARRED");
  // Reflects the records collected above, so it is false whenever `full` was not set, whatever the
  // message holds.
  cached.hasAttachments = !out.attachments.empty();
  return out;
}

} // namespace kalvo::gmail_api
