/*
 * Builds an IMAP command as running text plus literals, then turns it into the bytes for one tag.
 * Each argument method adds a space and its value to the open tail; a value that needs a literal
 * closes that tail and starts an empty one, so the order of calls is the order on the wire. A
 * refused value records a fault and the chain goes on, so the caller checks once, before writing.
 * Writing changes nothing in the command, which can be written again under another tag or literal
 * mode.
 */
#include "modules/imap/command.h"

#include "modules/imap/mailbox_name.h"

#include <fmt/format.h>

namespace kalvo::imap {
namespace {

// Values longer than this go as literals under LITERAL- only when synchronised.
constexpr std::size_t kSmallLiteral = 4096;

// The strictest set: `]`, `%` and `*` are out here, and the callers that accept them add them
// back.
bool is_atom_char(unsigned char c) {
  if (c <= 0x1F || c >= 0x7F)
    return false;
  switch (c) {
  case '(':
  case ')':
  case '{':
  case ' ':
  case '%':
  case '*':
  case '"':
  case '\\':
  case ']':
    return false;
  default:
    return true;
  }
}

bool is_astring_atom(std::string_view value) {
  if (value.empty())
    return false;
  for (unsigned char c : value) {
    if (!is_atom_char(c) && c != ']')
      return false;
  }
  return true;
}

bool is_list_pattern_atom(std::string_view value) {
  if (value.empty())
    return false;
  for (unsigned char c : value) {
    if (!is_atom_char(c) && c != ']' && c != '%' && c != '*')
      return false;
  }
  return true;
}

// Quoted strings carry 7-bit text without CR and LF.
bool fits_quoted(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c >= 0x80)
      return false;
  }
  return true;
}

// Precondition: `value` passes fits_quoted; only the two escapes are handled here. a"b becomes
// "a\"b".
void append_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '"';
}

// One leading backslash is allowed and the rest must be atom characters: `\Seen` is tested as
// `Seen`, while a lone `\` leaves nothing and fails.
bool is_flag(std::string_view flag) {
  if (flag.starts_with('\\'))
    flag.remove_prefix(1);
  if (flag.empty())
    return false;
  for (unsigned char c : flag) {
    if (!is_atom_char(c))
      return false;
  }
  return true;
}

} // namespace

StringForm astring_form(std::string_view value) {
  // Must come first: fits_quoted accepts a NUL.
  if (value.find('\0') != std::string_view::npos)
    return StringForm::unsendable;
  if (is_astring_atom(value))
    return StringForm::atom;
  return fits_quoted(value) ? StringForm::quoted : StringForm::literal;
}

Command::Command(std::string name) : name_(std::move(name)) {}

void Command::refuse(ErrorKind kind, std::string text) {
  if (!fault_)
    fault_ = fail(kind, std::move(text));
}

Command& Command::raw(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; without it the view would end at that
  // byte.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    refuse(ErrorKind::invalid_input, "Texto de protocolo inválido no comando IMAP.");
  tail_ += ' ';
  tail_ += text;
  return *this;
}

void Command::literal(std::string_view value) {
  // The tail already ends with the separating space, so `before` carries it. The clear() is needed
  // because a moved-from string has no guaranteed content.
  literals_.push_back({std::move(tail_), std::string(value)});
  tail_.clear();
}

Command& Command::string(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    // The value itself stays out of the text: it may be a password.
    refuse(ErrorKind::invalid_input, fmt::format("Um valor do comando IMAP {} contém um byte nulo "
                                                 "e não pode ser enviado.",
                                                 name_));
    return *this;
  }
  tail_ += ' ';
  if (fits_quoted(value))
    append_quoted(tail_, value);
  else
    literal(value);
  return *this;
}

Command& Command::astring(std::string_view value) {
  if (is_astring_atom(value)) {
    tail_ += ' ';
    tail_ += value;
    return *this;
  }
  return string(value);
}

Command& Command::mailbox(std::string_view name) {
  auto wire = encode_mailbox_name(name);
  if (!wire) {
    refuse(wire.error_kind(), wire.error());
    return *this;
  }
  // No fits_quoted test here: this relies on the encoded name being 7-bit text without line
  // breaks.
  tail_ += ' ';
  append_quoted(tail_, *wire);
  return *this;
}

Command& Command::list_pattern(std::string_view pattern) {
  auto wire = encode_mailbox_name(pattern);
  if (!wire) {
    refuse(wire.error_kind(), wire.error());
    return *this;
  }
  // An empty pattern is no atom either, so it goes out as "".
  if (!is_list_pattern_atom(*wire))
    return string(*wire);
  tail_ += ' ';
  tail_ += *wire;
  return *this;
}

Command& Command::flag_list(std::span<const std::string> flags) {
  tail_ += " (";
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (!is_flag(flags[i])) {
      // Leaves an unclosed parenthesis in the tail; the fault is what keeps it from being written.
      refuse(ErrorKind::invalid_input, "Sinalizador IMAP inválido.");
      return *this;
    }
    if (i > 0)
      tail_ += ' ';
    tail_ += flags[i];
  }
  tail_ += ')';
  return *this;
}

std::vector<Command::Segment> Command::wire(std::string_view tag, LiteralMode mode) const {
  std::vector<Segment> segments;
  std::string bytes;
  bytes.reserve(tag.size() + name_.size() + tail_.size() + 16);
  bytes += tag;
  bytes += ' ';
  bytes += name_;
  for (const Literal& literal : literals_) {
    bytes += literal.before;
    const bool waits =
        mode == LiteralMode::synchronizing ||
        (mode == LiteralMode::non_synchronizing_small && literal.bytes.size() > kSmallLiteral);
    // The count is in bytes. Under non_synchronizing_small, 4096 bytes give {4096+} and the text
    // runs on; 4097 give {4097} and a cut.
    bytes += fmt::format("{{{}{}}}\r\n", literal.bytes.size(), waits ? "" : "+");
    if (waits) {
      // The literal's own bytes open the next segment, so n waiting literals make n + 1 segments.
      segments.push_back({std::move(bytes), true});
      bytes.clear();
    }
    bytes += literal.bytes;
  }
  bytes += tail_;
  bytes += "\r\n";
  segments.push_back({std::move(bytes), false});
  return segments;
}

std::string Command::wire_text(std::string_view tag, LiteralMode mode) const {
  std::string text;
  for (auto& segment : wire(tag, mode))
    text += segment.bytes;
  return text;
}

} // namespace kalvo::imap
