#include "modules/sync/message_id.h"

#include "common/text.h"

namespace kalvo::sync {
namespace {

constexpr const char* kMissingMessageId =
    "O Message-ID não está disponível para localizar a mensagem movida no IMAP.";

// A control character (C0, DEL or C1) in UTF-8 text.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = common::decode_utf8(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      return true;
  }
  return false;
}

// The value of the first "Message-ID" line of raw headers, trimmed; empty when there is none. A
// value folded onto the next line is not read.
std::string_view first_message_id_line(std::string_view raw_headers) {
  std::size_t start = 0;
  while (start <= raw_headers.size()) {
    std::size_t end = raw_headers.find('\n', start);
    if (end == std::string_view::npos)
      end = raw_headers.size();
    const std::string_view line = raw_headers.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    if (common::ascii_iequals(common::trim(line.substr(0, colon)), "message-id"))
      return common::trim(line.substr(colon + 1));
  }
  return {};
}

} // namespace

Result<std::string> search_message_id(std::string_view raw_headers) {
  const std::string_view value = first_message_id_line(raw_headers);
  // An empty value would match every message that has the header at all; a control character,
  // a quote or a backslash has no business in an identifier we compare byte for byte: none of
  // them may reach the search.
  if (bare_message_id(value).empty() || has_control_character(value) ||
      value.find_first_of("\"\\") != std::string_view::npos)
    return fail(ErrorKind::invalid_input, kMissingMessageId);
  return std::string(value);
}

std::string server_message_id(std::string_view header) {
  std::string value;
  bool in_field = false;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos)
      end = header.size();
    std::string_view line = header.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (in_field)
        value += line;
      continue;
    }
    if (in_field)
      break;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        common::ascii_iequals(common::trim(line.substr(0, colon)), "message-id")) {
      in_field = true;
      value = line.substr(colon + 1);
    }
  }
  return value;
}

std::string_view bare_message_id(std::string_view value) {
  value = common::trim(value);
  if (value.starts_with('<') && value.ends_with('>') && value.size() >= 2)
    value = common::trim(value.substr(1, value.size() - 2));
  return value;
}

bool same_message_id(std::string_view a, std::string_view b) {
  a = bare_message_id(a);
  b = bare_message_id(b);
  const std::size_t at_a = a.rfind('@');
  const std::size_t at_b = b.rfind('@');
  if (at_a == std::string_view::npos || at_b == std::string_view::npos)
    return a == b;
  // A domain is a host name, in which letter case never counts; the local part is the sender's.
  return a.substr(0, at_a) == b.substr(0, at_b) &&
         common::ascii_iequals(a.substr(at_a), b.substr(at_b));
}

bool has_searchable_message_id(std::string_view raw_headers) {
  return search_message_id(raw_headers).ok();
}

std::string searchable_message_id(std::string_view raw_headers) {
  auto value = search_message_id(raw_headers);
  return value ? std::move(*value) : std::string();
}

} // namespace kalvo::sync
