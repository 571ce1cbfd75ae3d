/*
 * Turns a fetched message, or its IMAP structure description, into cached records, and walks
 * parsed MIME trees for bodies, attachments and inline images. The header-only entry point builds
 * a raw text and joins the whole-message path, which parses it, picks a body and reads the flags.
 * Two walks number parts by 1-based positions, one over the server's structure and one over the
 * parsed tree, and both write sections through join_section_path. The recursive walks stop at
 * mime::kMaxDepth, so nesting in the input can't drive the recursion further. State lives in the
 * caller's variables: the path, the output list or the map.
 */
#include "modules/sync/mime_extraction.h"

#include "common/text.h"
#include "common/time.h"
#include "modules/mime/charset.h"
#include "modules/mime/date.h"
#include "modules/mime/preview.h"
#include "modules/net/base64.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

namespace kalvo::sync {
namespace {

// The tags are left open so that attributes don't prevent a match: "<p" is found in "<p class=x>"
// and also in "<pre>". Entries must be lower case, because they are searched for in a lowercased
// copy.
constexpr std::array<std::string_view, 11> kHtmlMarkers = {
    "<!doctype", "<html", "<head",  "<body", "<div", "<p",
    "<table",    "<span", "<style", "<img",  "<br",
};

// One marker anywhere in the text is enough, so HTML that starts with plain words still counts.
// "<b>hi</b>" holds none of the markers and doesn't count, although looks_like_markup would accept
// it.
bool counts_as_html(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom))
    text.remove_prefix(kBom.size());
  std::string lower = common::ascii_lowercase(text);
  return std::any_of(kHtmlMarkers.begin(), kHtmlMarkers.end(), [&](std::string_view marker) {
    return lower.find(marker) != std::string::npos;
  });
}

// Whether `text` in ASCII lower case contains `needle`, which is lower case already. It runs
// over every whole message a synchronisation fetches, so it steps by the letter under the
// needle's last place (Horspool's rule, both letter cases alike) instead of one at a time.
bool contains_ascii_lowercase(std::string_view text, std::string_view needle) {
  const std::size_t m = needle.size();
  // Besides giving the usual answer for an empty needle, this keeps m - 1 below from wrapping
  // around.
  if (m == 0)
    return true;
  if (text.size() < m)
    return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  std::array<std::size_t, 256> shift;
  // A byte that isn't among the needle's first m - 1 letters lets the window jump past it whole.
  shift.fill(m);
  // The last letter is left out, so no shift is ever 0 and the search always advances. A repeated
  // letter keeps its rightmost place, the smallest shift: for "attach" (m = 6) "a" is first given
  // 5, then 2. In "x-attach" the first window ends on that "a", moves by 2, and the next one
  // matches.
  for (std::size_t i = 0; i + 1 < m; ++i) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
    // index.
    shift[static_cast<unsigned char>(needle[i])] = m - 1 - i;
    // With both cases entered, the scan can look up the text's byte as it stands, without lowering
    // it first.
    shift[static_cast<unsigned char>(upper(needle[i]))] = m - 1 - i;
  }
  for (std::size_t at = 0; at + m <= text.size();) {
    const char last = text[at + m - 1];
    // The last letter was just compared, so the inner loop checks only the m - 1 before it;
    // reaching m - 1 means a full match.
    if (common::ascii_lower(last) == needle[m - 1]) {
      std::size_t k = 0;
      while (k + 1 < m && common::ascii_lower(text[at + k]) == needle[k])
        ++k;
      if (k + 1 == m)
        return true;
    }
    // The shift depends only on the byte under the window's end, so it holds after a partial match
    // as well as after a mismatch.
    at += shift[static_cast<unsigned char>(last)];
  }
  return false;
}

// Prefers HTML, then plain text, then the caller's fallback. An HTML part without a known marker
// is passed over, so a plain part wins over it wherever the two stand in the tree.
std::string choose_body(const std::optional<mime::Message>& parsed, std::string_view fallback) {
  if (parsed) {
    if (std::optional<mime::Part> root = parsed->root()) {
      std::optional<std::string> html = find_text_part(*root, "text/html");
      if (html && counts_as_html(*html))
        return std::move(*html);
      if (std::optional<std::string> plain = find_text_part(*root, "text/plain"))
        return std::move(*plain);
    }
  }
  // Reached when the message didn't parse, has no root, or gave neither kind of text. The fallback
  // may be raw bytes from the server, hence the repair.
  return mime::repair_utf8(fallback);
}

std::optional<std::string> find_text_part_at(const mime::Part& part, std::string_view mime_type,
                                             int depth) {
  // A part of the right type with blank or unreadable text doesn't end the search: the walk goes
  // on to its children and then its siblings.
  if (common::ascii_iequals(part.mime_type(), mime_type)) {
    std::optional<std::string> text = part.text();
    if (text && !common::is_blank(*text))
      return text;
  }
  // The root has depth 0, so parts down to depth kMaxDepth - 1 are examined and anything deeper is
  // ignored. The other walks here use the same test; keep them in step.
  if (depth + 1 >= mime::kMaxDepth)
    return std::nullopt;
  for (const mime::Part& child : part.children()) {
    if (auto found = find_text_part_at(child, mime_type, depth + 1))
      return found;
  }
  return std::nullopt;
}

// The value of an RFC 2231 parameter `key` split into "key*0", "key*1*", ... or given as one
// "key*" in "charset'language'percent-encoded" form, joined and converted to UTF-8. None when
// no section 0 or single extended form is present.
std::optional<std::string> extended_parameter(std::span<const imap::BodyParameter> parameters,
                                              std::string_view key) {
  struct Section {
    // A view into the caller's parameter, valid because the sections don't outlive this call.
    std::string_view value;
    bool encoded = false;
  };
  std::vector<std::pair<std::uint32_t, Section>> sections;
  for (const imap::BodyParameter& parameter : parameters) {
    std::string_view name = parameter.name;
    // The size test comes first, so that name[key.size()] is within the name. For the key
    // "filename", "filename*1*" passes and leaves "1*", while "filename2" is skipped.
    if (name.size() <= key.size() || name[key.size()] != '*' ||
        !common::ascii_iequals(name.substr(0, key.size()), key))
      continue;
    std::string_view rest = name.substr(key.size() + 1);
    // The single "key*" form is treated as an encoded section 0, so the code below handles both
    // forms alike.
    if (rest.empty()) {
      sections.push_back({0, {parameter.value, true}});
      continue;
    }
    bool encoded = rest.back() == '*';
    if (encoded)
      rest.remove_suffix(1);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // The number must fill the whole rest: "1x", an empty rest (from "key**"), a number too large
    // for 32 bits and a leading zero as in "01" all drop the parameter. "0" itself is accepted.
    if (error != std::errc() || end != rest.data() + rest.size() || rest.empty() ||
        (rest.size() > 1 && rest.front() == '0'))
      continue;
    sections.push_back({number, {parameter.value, encoded}});
  }
  // Sections may arrive in any order. The sort has to be stable, because the loop below keeps the
  // first of two equal numbers and that must be the one received first.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (sections.empty() || sections.front().first != 0)
    return std::nullopt;

  std::string charset;
  std::string bytes;
  std::uint32_t expected = 0;
  for (const auto& [number, section] : sections) {
    // With sections 0, 1, 1, 3 the second 1 is skipped, then 3 meets an expected 2 and ends the
    // value, leaving sections 0 and 1.
    if (number != expected) {
      if (number < expected)
        continue; // a repeated section: the first counts
      break;      // a gap ends the value
    }
    ++expected;
    std::string_view value = section.value;
    // Only section 0 carries the charset and language. "utf-8'en'a%20b" has quotes at 5 and 8,
    // which gives the charset "utf-8" and the value "a%20b"; the language is dropped. With fewer
    // than two quotes the value stays whole and the charset empty.
    if (section.encoded && number == 0) {
      std::size_t quote = value.find('\'');
      std::size_t second = quote == std::string_view::npos ? quote : value.find('\'', quote + 1);
      if (second != std::string_view::npos) {
        charset = std::string(value.substr(0, quote));
        value.remove_prefix(second + 1);
      }
    }
    // In an unencoded section "%" is an ordinary character, so its text is taken as it is.
    if (!section.encoded) {
      bytes.append(value);
      continue;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      int high = -1;
      int low = -1;
      // Both digits must lie inside the value. Otherwise high and low stay -1 and the "%" is kept
      // literally, as it is before anything but two hex digits.
      if (value[i] == '%' && i + 2 < value.size()) {
        high = common::hex_digit_value(value[i + 1]);
        low = common::hex_digit_value(value[i + 2]);
      }
      if (value[i] == '%' && high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter "A"; the loop's own step then passes the last
        // digit.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        bytes.push_back(value[i]);
      }
    }
  }
  // Conversion waits until all sections are joined, since a multibyte character may be split
  // between two of them.
  return mime::to_utf8(bytes, charset);
}

// The first parameter named `key` (ASCII case ignored), even when empty; else its RFC 2231 form.
std::optional<std::string> find_parameter(std::span<const imap::BodyParameter> parameters,
                                          std::string_view key) {
  // The plain form is looked for through the whole list first, so it wins over an extended form
  // that stands earlier.
  for (const imap::BodyParameter& parameter : parameters) {
    if (common::ascii_iequals(parameter.name, key))
      return parameter.value;
  }
  return extended_parameter(parameters, key);
}

// A file name with each control character (a NUL or a line break that percent-encoding or a
// literal carried) as U+FFFD: the name stays one line, and a visible character marks the place.
std::string without_controls(std::string name) {
  if (std::none_of(name.begin(), name.end(), common::is_ascii_control))
    return name;
  std::string out;
  // Each replaced character grows from one byte to three, so the spare 8 bytes cover four of them
  // before the string must grow again.
  out.reserve(name.size() + 8);
  for (char c : name) {
    if (common::is_ascii_control(c))
      out.append("\xEF\xBF\xBD");
    else
      out.push_back(c);
  }
  return out;
}

// The disposition's "filename" comes before the content type's "name". A "filename" that is
// present but empty also ends the search, and the caller then sees a part without a name.
std::string part_file_name(std::span<const imap::BodyParameter> type_parameters,
                           const std::optional<imap::BodyDisposition>& disposition) {
  if (disposition) {
    if (auto name = find_parameter(disposition->parameters, "filename"))
      return without_controls(std::move(*name));
  }
  if (auto name = find_parameter(type_parameters, "name"))
    return without_controls(std::move(*name));
  return std::string();
}

// `path` is shared by the whole recursion: each level pushes its position and pops it again, so
// the vector is unchanged when a call returns. A multipart gets no record of its own, only its
// children do.
void walk_structure(std::string_view message_id, const imap::BodyStructure& part,
                    std::vector<std::uint32_t>& path, int depth,
                    std::vector<records::CachedAttachment>& out) {
  switch (part.kind) {
  case imap::BodyStructure::Kind::basic:
  case imap::BodyStructure::Kind::text:
    describe_body_part_attachment(message_id, path, part.type, part.subtype, part.parameters,
                                  part.disposition, part.size, out);
    return;
  case imap::BodyStructure::Kind::multipart:
    if (depth + 1 >= mime::kMaxDepth)
      return;
    for (std::size_t i = 0; i < part.parts.size(); ++i) {
      // Section numbers start at 1: the first child of the part at {2} is {2, 1}, section "2.1".
      path.push_back(static_cast<std::uint32_t>(i + 1));
      walk_structure(message_id, part.parts[i], path, depth + 1, out);
      path.pop_back();
    }
    return;
  case imap::BodyStructure::Kind::message:
    describe_body_part_attachment(message_id, path, part.type, part.subtype, part.parameters,
                                  part.disposition, part.size, out);
    if (depth + 1 >= mime::kMaxDepth)
      return;
    // The body of an encapsulated message adds no position of its own. If that body is a
    // multipart, its children become "2.1", "2.2" under a message at "2"; if it is a single part,
    // it reuses "2", which walk_body_structure sorts out by id.
    for (const imap::BodyStructure& body : part.parts)
      walk_structure(message_id, body, path, depth + 1, out);
    return;
  }
}

// Accepts printable ASCII apart from the separators listed. Space, control characters, DEL and
// non-ASCII bytes fail the range test.
bool is_token_char(char c) {
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && kSpecials.find(c) == std::string_view::npos;
}

// A media type that can stand inside a data: URI in an HTML attribute: type "/" subtype, both of
// RFC 2045 token characters.
bool is_plain_media_type(std::string_view type) {
  // The split is at the first slash, and a second one fails as a separator: "image/png" passes,
  // while "a/b/c", "/png" and "image/" don't.
  std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size())
    return false;
  std::string_view major = type.substr(0, slash);
  std::string_view minor = type.substr(slash + 1);
  return std::all_of(major.begin(), major.end(), is_token_char) &&
         std::all_of(minor.begin(), minor.end(), is_token_char);
}

// Brings a Content-ID to the bare form used as map key: "<logo>" and "cid:<logo>" both give
// "logo". Letter case is kept, so keys differing in case are separate. A value of only brackets
// and blanks gives an empty key, which the caller skips.
std::string content_id_key(std::string_view value) {
  value = common::trim(value);
  while (value.starts_with("cid:"))
    value.remove_prefix(4);
  while (value.starts_with("CID:"))
    value.remove_prefix(4);
  constexpr std::string_view kEdges = "<> \t\r\n";
  std::size_t first = value.find_first_not_of(kEdges);
  if (first == std::string_view::npos)
    return std::string();
  std::size_t last = value.find_last_not_of(kEdges);
  return std::string(value.substr(first, last - first + 1));
}

void collect_data_uris(const mime::Part& part, int depth,
                       std::map<std::string, std::string>& uris) {
  if (std::optional<std::string> content_id = part.header("Content-ID")) {
    std::string key = content_id_key(*content_id);
    // Checking the key before decoding spares the work for a repeated Content-ID.
    if (!key.empty() && !uris.contains(key)) {
      std::optional<std::string> bytes = part.decoded_bytes();
      // A part without content doesn't claim its key, so a later part with the same Content-ID can
      // still supply the image.
      if (bytes && !bytes->empty()) {
        std::string type = common::trimmed(part.mime_type());
        // The type comes from the message and ends up inside HTML, so one that isn't two plain
        // tokens is replaced by a generic type instead of being copied.
        if (!is_plain_media_type(type))
          type = "application/octet-stream";
        uris.emplace(std::move(key), "data:" + type + ";base64," + net::base64_encode(*bytes));
      }
    }
  }
  if (depth + 1 >= mime::kMaxDepth)
    return;
  for (const mime::Part& child : part.children())
    collect_data_uris(child, depth + 1, uris);
}

// Wider than the test in describe_body_part_attachment: a part without any disposition is listed
// here even when it has no name. Only an unnamed part with a disposition other than inline or
// attachment is left out.
bool listed_for_index(const mime::Part& part) {
  std::optional<std::string> disposition = part.disposition();
  if (!disposition)
    return true;
  if (part.disposition_parameter("filename") || part.content_type_parameter("name"))
    return true;
  return common::ascii_iequals(*disposition, "inline") ||
         common::ascii_iequals(*disposition, "attachment");
}

// Calls `visit` with each part an attachment can name and its section, in walk order, until it
// answers false.
template <class Visit>
bool walk_indexed_parts(const mime::Part& part, std::vector<std::uint32_t>& path, int depth,
                        Visit& visit) {
  // The root has an empty path and is never visited, but its children are. A part that isn't
  // listed is still descended into.
  if (!path.empty() && listed_for_index(part) && !visit(part, join_section_path(path)))
    return false;
  // The depth limit ends this branch only; answering true lets the walk go on with the siblings.
  if (depth + 1 >= mime::kMaxDepth)
    return true;
  std::vector<mime::Part> children = part.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    path.push_back(static_cast<std::uint32_t>(i + 1));
    const bool more = walk_indexed_parts(children[i], path, depth + 1, visit);
    // The pop comes before the early return, so the path is restored even when the visitor stops
    // the walk.
    path.pop_back();
    if (!more)
      return false;
  }
  return true;
}

// `pattern` must not be empty, or `from` would never move on; the callers' patterns begin with
// "cid:" or "CID:". The result is built in one pass, which keeps many matches with long data: URIs
// from shifting the tail each time, and inserted text isn't searched again.
void replace_all(std::string& text, std::string_view pattern, std::string_view replacement) {
  std::size_t pos = text.find(pattern);
  if (pos == std::string::npos)
    return;
  std::string out;
  std::size_t from = 0;
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out.append(replacement);
    from = pos + pattern.size();
    pos = text.find(pattern, from);
  }
  out.append(text, from);
  text = std::move(out);
}

} // namespace

records::CachedMessage
parse_fetched_message(const records::MailAccount& account, std::string_view message_id,
                      std::string_view folder_id, std::string_view raw, std::string_view fallback,
                      std::span<const std::string> flags, std::size_t attachment_count,
                      const common::Clock& clock) {
  records::CachedMessage message;
  message.id = std::string(message_id);
  message.accountId = account.id;
  message.folder = std::string(folder_id);

  std::optional<mime::Message> parsed = mime::Message::parse(raw);
  // When parsing fails every lookup answers none, so the defaults below fill the record.
  auto header = [&](std::string_view name) -> std::optional<std::string> {
    return parsed ? parsed->header(name) : std::nullopt;
  };
  message.fromAddr = header("From").value_or(std::string());
  // A message without a To header is taken as addressed to the account itself.
  message.toAddr = header("To").value_or(account.email);
  message.ccAddr = header("Cc").value_or(std::string());
  message.subject = header("Subject").value_or(std::string(kNoSubject));

  std::string body = choose_body(parsed, fallback);
  // A blank body leaves both the body and its preview at their defaults. The preview has to be
  // made before the body is moved away.
  if (!common::is_blank(body)) {
    message.bodyPreview = mime::make_body_preview(body);
    message.body = std::move(body);
  }

  // Without an empty line header_end is npos, and substr then takes the whole raw text as headers.
  std::size_t header_end = raw.find("\r\n\r\n");
  message.rawHeaders = mime::repair_utf8(raw.substr(0, header_end));

  std::optional<common::SystemTime> date;
  if (std::optional<std::string> date_header = header("Date"))
    date = mime::parse_rfc2822_date(*date_header);
  message.receivedAt = common::format_rfc3339_utc(date ? *date : clock.now());

  // The names come back in lower case, so the comparisons must be too; "\\seen" is a single
  // backslash followed by the word.
  for (const std::string& name : collect_flag_names(flags)) {
    if (name == "\\seen")
      message.isRead = true;
    if (name == "\\flagged")
      message.isImportant = true;
  }
  message.hasAttachments =
      attachment_count != 0 || contains_ascii_lowercase(raw, "content-disposition: attachment");
  return message;
}

records::CachedMessage
parse_fetched_message(const records::MailAccount& account, std::string_view message_id,
                      std::string_view folder_id, std::string_view raw, std::string_view fallback,
                      std::span<const std::string> flags, std::size_t attachment_count) {
  // The temporary clock lives until the full call expression ends, which is long enough for a
  // parameter taken by reference.
  return parse_fetched_message(account, message_id, folder_id, raw, fallback, flags,
                               attachment_count, common::SystemClock());
}

records::CachedMessage parse_fetched_headers(const records::MailAccount& account, std::uint32_t uid,
                                             std::string_view header, std::string_view fallback,
                                             std::span<const std::string> flags,
                                             std::size_t attachment_count,
                                             const common::Clock& clock) {
  std::string id = account.id + ":inbox:" + std::to_string(uid);
  std::string raw;
  raw.reserve(header.size() + 2 + fallback.size());
  // When `header` ends with its own line break, the added one forms the empty line that separates
  // headers from body, so the parser and the rawHeaders cut both find the boundary.
  raw.append(header).append("\r\n").append(fallback);
  return parse_fetched_message(account, id, "inbox", raw, fallback, flags, attachment_count, clock);
}

records::CachedMessage parse_fetched_headers(const records::MailAccount& account, std::uint32_t uid,
                                             std::string_view header, std::string_view fallback,
                                             std::span<const std::string> flags,
                                             std::size_t attachment_count) {
  return parse_fetched_headers(account, uid, header, fallback, flags, attachment_count,
                               common::SystemClock());
}

std::optional<std::string> find_text_part(const mime::Part& part, std::string_view mime_type) {
  return find_text_part_at(part, mime_type, 0);
}

// The order of the two characters doesn't matter: "a > b < c" counts as well.
bool looks_like_markup(std::string_view text) {
  return text.find('<') != std::string_view::npos && text.find('>') != std::string_view::npos;
}

std::string join_section_path(std::span<const std::uint32_t> positions) {
  std::string path;
  for (std::uint32_t position : positions) {
    if (!path.empty())
      path.push_back('.');
    path += std::to_string(position);
  }
  return path;
}

std::vector<records::CachedAttachment> walk_body_structure(std::string_view message_id,
                                                           const imap::BodyStructure& structure) {
  std::vector<records::CachedAttachment> found;
  std::vector<std::uint32_t> path;
  walk_structure(message_id, structure, path, 0, found);
  // An encapsulated message with a one-part body describes that part again at its own path;
  // the first record of an id is the one kept.
  std::vector<records::CachedAttachment> attachments;
  // The set keeps its own copy of each id, so moving the record out afterwards doesn't disturb it.
  // walk_structure describes an encapsulated message before its body, so the message's record is
  // the one that survives.
  std::unordered_set<std::string> ids;
  for (records::CachedAttachment& attachment : found) {
    if (ids.insert(attachment.id).second)
      attachments.push_back(std::move(attachment));
  }
  return attachments;
}

void describe_body_part_attachment(std::string_view message_id, std::span<const std::uint32_t> path,
                                   std::string_view type, std::string_view subtype,
                                   std::span<const imap::BodyParameter> type_parameters,
                                   const std::optional<imap::BodyDisposition>& disposition,
                                   std::uint32_t size,
                                   std::vector<records::CachedAttachment>& out) {
  // An empty path is the root: a message that is one single part yields no attachment record, even
  // if that part has a name.
  if (path.empty())
    return;
  std::string file_name = part_file_name(type_parameters, disposition);
  bool named = !common::is_blank(file_name);
  bool disposed = disposition && (common::ascii_iequals(disposition->type, "inline") ||
                                  common::ascii_iequals(disposition->type, "attachment"));
  // Either a name or an inline or attachment disposition is enough. A plain text part with neither
  // is body text and adds nothing.
  if (!named && !disposed)
    return;
  std::string section = join_section_path(path);
  records::CachedAttachment attachment;
  // For message "acc-1:inbox:7" and path {2, 1} the id is "acc-1:inbox:7::imap-part:2.1". It
  // depends only on these two values, and walk_body_structure relies on that to detect repeats.
  attachment.id = std::string(message_id) + "::imap-part:" + section;
  attachment.messageId = std::string(message_id);
  // A name of only blanks counts as none, so the part at section "2.1" becomes "anexo-2.1".
  attachment.fileName = named ? std::move(file_name) : "anexo-" + section;
  attachment.mimeType = common::ascii_lowercase(type) + "/" + common::ascii_lowercase(subtype);
  attachment.sizeBytes = size;
  out.push_back(std::move(attachment));
}

std::vector<IndexedMimePart> index_mime_parts(const mime::Message& message) {
  std::vector<IndexedMimePart> parts;
  std::optional<mime::Part> root = message.root();
  if (!root)
    return parts;
  std::vector<std::uint32_t> path;
  auto keep = [&](const mime::Part& part, std::string section) {
    // A part whose bytes can't be had is left out, and the walk continues because the visitor
    // always answers true.
    if (std::optional<std::string> bytes = part.decoded_bytes())
      parts.push_back({std::move(section), std::move(*bytes)});
    return true;
  };
  walk_indexed_parts(*root, path, 0, keep);
  return parts;
}

// Stops at the first match, so later parts aren't visited. An empty `section` finds nothing,
// because the root is never offered to the visitor.
std::optional<mime::Part> find_indexed_part(const mime::Message& message,
                                            std::string_view section) {
  std::optional<mime::Part> found;
  std::optional<mime::Part> root = message.root();
  if (!root)
    return found;
  std::vector<std::uint32_t> path;
  auto match = [&](const mime::Part& part, const std::string& candidate) {
    if (candidate != section)
      return true;
    found = part;
    return false;
  };
  walk_indexed_parts(*root, path, 0, match);
  return found;
}

// Unlike the indexed walk, this one includes the root, so a message whose single part has a
// Content-ID gives an entry.
std::map<std::string, std::string> collect_inline_data_uris(const mime::Message& message) {
  std::map<std::string, std::string> uris;
  if (std::optional<mime::Part> root = message.root())
    collect_data_uris(*root, 0, uris);
  return uris;
}

std::string replace_cid_references(std::string_view html, const mime::Message& message) {
  std::string text(html);
  // The bracketed form needs its own pattern, since "cid:logo" doesn't occur in "cid:<logo>". Each
  // key costs up to four searches of the text, and a key that isn't referenced leaves it
  // unchanged.
  for (const auto& [key, uri] : collect_inline_data_uris(message)) {
    replace_all(text, "cid:" + key, uri);
    replace_all(text, "cid:<" + key + ">", uri);
    replace_all(text, "CID:" + key, uri);
    replace_all(text, "CID:<" + key + ">", uri);
  }
  return text;
}

// Order and duplicates are kept, one name for each flag. Lowering lets parse_fetched_message
// recognise "\Seen" and "\SEEN" alike.
std::vector<std::string> collect_flag_names(std::span<const std::string> flags) {
  std::vector<std::string> names;
  names.reserve(flags.size());
  for (const std::string& flag : flags)
    names.push_back(common::ascii_lowercase(flag));
  return names;
}

} // namespace kalvo::sync
