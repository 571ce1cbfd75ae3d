/*
 * Turns the text of IMAP server responses into the module's types. parse_head takes off the tag or
 * number and the name, and leaves the rest for the parser that fits that name, such as
 * parse_status, merge_fetch or parse_list. These put a Scanner over the text and read it from left
 * to right, handing it by reference to small grammar functions where they need them. The first bad
 * read comes back as a protocol error through KALVO_TRY and KALVO_CHECK; a body structure nested
 * too deeply inside a FETCH is the exception, and is skipped while the message's other items are
 * kept.
 */
#include "modules/imap/mailbox_name.h"
#include "modules/imap/responses.h"

#include "common/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace kalvo::imap {
namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = upper(c);
  return out;
}

// Characters of a bare token in the server's data: atoms, numbers, NIL, flags, and the tokens
// of data skipped unread.
bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && c != '(' && c != ')' && c != '{' && c != '"';
}

// Characters of a status or data name, and of a FETCH item's name.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A cursor over one response's bytes. Every read is checked against the end.
class Scanner {
public:
  // Both views are borrowed: the response text and the label used in error messages must outlive
  // the scanner.
  Scanner(std::string_view text, std::string_view what) : text_(text), what_(what) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Gives NUL at the end, so a test against a given character needs no bounds check. A real NUL
  // byte looks the same, and at_end tells the two apart.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  char peek_next() const { return pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0'; }
  std::size_t position() const { return pos_; }
  std::string_view remaining() const { return text_.substr(std::min(pos_, text_.size())); }

  void advance(std::size_t count) { pos_ = std::min(text_.size(), pos_ + count); }

  // Moves past the character only on a match, so a failed take can serve as a test for an optional
  // part.
  bool take(char c) {
    if (at_end() || text_[pos_] != c)
      return false;
    ++pos_;
    return true;
  }

  Error fault(std::string_view expected) const {
    return fail(ErrorKind::protocol,
                fmt::format("Resposta inválida do servidor IMAP ({}): {} esperado na posição {}.",
                            what_, expected, pos_));
  }

  Result<void> expect(char c) {
    if (take(c))
      return {};
    return fault(fmt::format("\"{}\"", c));
  }

  Result<void> space() { return expect(' '); }

  Result<void> end() {
    if (at_end())
      return {};
    return fault("fim da resposta");
  }

  template <class Predicate> std::string_view take_while(Predicate keep) {
    const std::size_t start = pos_;
    while (!at_end() && keep(text_[pos_]))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  Result<std::uint32_t> number() {
    KALVO_TRY(const std::uint64_t value, bounded_number(UINT32_MAX, "número de 32 bits"));
    return static_cast<std::uint32_t>(value);
  }

  // A mod-sequence: an unsigned 63-bit number.
  Result<std::uint64_t> mod_sequence() {
    return bounded_number(kMaxModSequence, "número de 63 bits");
  }

  // Decimal digits, at least one, whose value stays at or under `max`; `too_large` names what
  // the number had to fit when it does not.
  Result<std::uint64_t> bounded_number(std::uint64_t max, std::string_view too_large) {
    const std::string_view digits = take_while(is_digit);
    if (digits.empty())
      return fault("número");
    std::uint64_t value = 0;
    // With the 32-bit maximum 4294967295 and 429496729 read so far, a next digit 5 passes, while 6
    // is refused because (4294967295 - 6) / 10 is 429496728.
    for (char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Compared before the step, which could wrap past 64 bits for a 63-bit bound.
      if (value > (max - digit) / 10)
        return fault(too_large);
      value = value * 10 + digit;
    }
    return value;
  }

  // NIL in any letter case, as a whole token.
  bool take_nil() {
    if (text_.size() - std::min(pos_, text_.size()) < 3 || upper(text_[pos_]) != 'N' ||
        upper(text_[pos_ + 1]) != 'I' || upper(text_[pos_ + 2]) != 'L')
      return false;
    // A longer token such as "NILS" is not NIL. A false return leaves the position where it was,
    // so the caller can try another reading.
    if (pos_ + 3 < text_.size() && is_token_char(text_[pos_ + 3]))
      return false;
    pos_ += 3;
    return true;
  }

  // A quoted string or a literal.
  Result<std::string> string() {
    if (peek() == '"')
      return quoted();
    if (peek() == '{')
      return literal();
    return fault("texto");
  }

  // NIL gives an empty optional, which stays distinct from the empty string "". Quoted "NIL" is
  // ordinary text, since its first byte is the quote.
  Result<std::optional<std::string>> nstring() {
    if (take_nil())
      return std::optional<std::string>();
    KALVO_TRY(std::string value, string());
    return std::optional<std::string>(std::move(value));
  }

  // An atom, a quoted string or a literal.
  Result<std::string> astring() {
    // take_nil is not tried here, so a bare NIL is read as the text NIL.
    if (peek() == '"' || peek() == '{')
      return string();
    const std::string_view atom = take_while(is_token_char);
    if (atom.empty())
      return fault("texto");
    return std::string(atom);
  }

  // Any one value, read past unkept: a token, a string or a parenthesised list.
  Result<void> skip_value(int depth) {
    // The caller passes the depth of the value itself. A list at kMaxNesting is still read and one
    // inside it fails, which bounds the recursion whatever the server sends.
    if (peek() == '(') {
      if (depth > kMaxNesting)
        return nesting_fault();
      ++pos_;
      if (take(')'))
        return {};
      for (;;) {
        KALVO_CHECK(skip_value(depth + 1));
        if (!take(' '))
          break;
      }
      return expect(')');
    }
    if (peek() == '"' || peek() == '{') {
      KALVO_CHECK(string());
      return {};
    }
    if (take_while(is_token_char).empty())
      return fault("valor");
    return {};
  }

  // Raises the flag along with the error, so that fetch_item can tell this failure from broken
  // syntax.
  Error nesting_fault() {
    passed_nesting_ = true;
    return fail(ErrorKind::protocol,
                fmt::format("Resposta inválida do servidor IMAP ({}): listas aninhadas em mais de "
                            "{} níveis.",
                            what_, kMaxNesting));
  }

  // Whether a read failed for nesting deeper than kMaxNesting, since the last rewind.
  bool passed_nesting() const { return passed_nesting_; }
  // The flag is cleared with the move, or an earlier failure would be taken for one in what is
  // read next.
  void rewind(std::size_t position) {
    pos_ = position;
    passed_nesting_ = false;
  }

  // One parenthesised value read past by counting its parentheses, strings and literals read
  // through, so that no depth costs more than another.
  Result<void> skip_list_flat() {
    KALVO_CHECK(expect('('));
    std::size_t depth = 1;
    while (depth > 0) {
      if (at_end())
        return fault("\")\"");
      const char c = peek();
      // Strings go through string(), so a parenthesis inside one is not counted: in (a ")") the
      // depth returns to 0 at the last byte.
      if (c == '"' || c == '{') {
        KALVO_CHECK(string());
        continue;
      }
      ++pos_;
      if (c == '(')
        ++depth;
      else if (c == ')')
        --depth;
    }
    return {};
  }

private:
  Result<std::string> quoted() {
    ++pos_;
    std::string value;
    for (;;) {
      if (at_end())
        return fault("fim do texto entre aspas");
      const char c = text_[pos_++];
      if (c == '"')
        return value;
      // A quoted string cannot span lines, so a bare line end means the closing quote is lacking.
      if (c == '\r' || c == '\n')
        return fault("fim do texto entre aspas");
      if (c == '\\') {
        if (at_end())
          return fault("caractere escapado");
        // The byte after a backslash is taken as it stands, so "a\"b" yields a"b.
        value += text_[pos_++];
        continue;
      }
      value += c;
    }
  }

  Result<std::string> literal() {
    ++pos_;
    const std::string_view digits = take_while(is_digit);
    // Nineteen digits at most keep the size under 2^64, so the sum below cannot wrap.
    if (digits.empty() || digits.size() > 19)
      return fault("tamanho do literal");
    std::uint64_t size = 0;
    for (char c : digits)
      size = size * 10 + static_cast<std::uint64_t>(c - '0');
    KALVO_CHECK(expect('}'));
    KALVO_CHECK(expect('\r'));
    KALVO_CHECK(expect('\n'));
    // Compared with the bytes that remain, since pos_ plus a huge size could wrap. For
    // "{5}\r\nhello" the five bytes after the line end are the value.
    if (size > text_.size() - pos_)
      return fault("literal completo");
    std::string value(text_.substr(pos_, static_cast<std::size_t>(size)));
    pos_ += static_cast<std::size_t>(size);
    return value;
  }

  std::string_view text_;
  std::string_view what_;
  std::size_t pos_ = 0;
  bool passed_nesting_ = false;
};

// One flag: "\Seen", "\*", a keyword.
Result<std::string> flag(Scanner& in) {
  const std::string_view token = in.take_while([](char c) { return is_token_char(c); });
  // "\*" passes because the asterisk and the backslash are token characters; a backslash alone
  // names no flag.
  if (token.empty() || token == "\\")
    return in.fault("sinalizador");
  return std::string(token);
}

// "()" is an empty list, and a space promises another flag, so "(\Seen )" fails.
Result<std::vector<std::string>> flag_list(Scanner& in) {
  KALVO_CHECK(in.expect('('));
  std::vector<std::string> flags;
  if (in.take(')'))
    return flags;
  for (;;) {
    KALVO_TRY(std::string one, flag(in));
    flags.push_back(std::move(one));
    if (!in.take(' '))
      break;
  }
  KALVO_CHECK(in.expect(')'));
  return flags;
}

// body-fld-param: NIL, or pairs of strings.
Result<std::vector<BodyParameter>> parameters(Scanner& in) {
  std::vector<BodyParameter> list;
  if (in.take_nil())
    return list;
  KALVO_CHECK(in.expect('('));
  if (in.take(')'))
    return list;
  for (;;) {
    BodyParameter parameter;
    KALVO_TRY(parameter.name, in.string());
    KALVO_CHECK(in.space());
    KALVO_TRY(parameter.value, in.string());
    list.push_back(std::move(parameter));
    if (!in.take(' '))
      break;
  }
  KALVO_CHECK(in.expect(')'));
  return list;
}

// Reads NIL or a form such as ("attachment" ("name" "nota.pdf")). NIL leaves the optional empty,
// so the absence of a disposition stays visible.
Result<std::optional<BodyDisposition>> disposition(Scanner& in) {
  if (in.take_nil())
    return std::optional<BodyDisposition>();
  KALVO_CHECK(in.expect('('));
  BodyDisposition value;
  KALVO_TRY(value.type, in.string());
  KALVO_CHECK(in.space());
  KALVO_TRY(value.parameters, parameters(in));
  KALVO_CHECK(in.expect(')'));
  return std::optional<BodyDisposition>(std::move(value));
}

Result<std::vector<std::string>> language(Scanner& in) {
  std::vector<std::string> list;
  if (in.take('(')) {
    for (;;) {
      KALVO_TRY(std::string one, in.string());
      list.push_back(std::move(one));
      if (!in.take(' '))
        break;
    }
    KALVO_CHECK(in.expect(')'));
    return list;
  }
  KALVO_TRY(auto one, in.nstring());
  if (one)
    list.push_back(std::move(*one));
  return list;
}

// The extension data shared by single and multipart bodies after the MD5 or the parameters:
// disposition, language, location, then any further extensions, each present only when the
// ones before it are.
Result<void> extension_tail(Scanner& in, BodyStructure& part, int depth) {
  // Without a space the data ends here: the closing parenthesis is left for body to read.
  if (!in.take(' '))
    return {};
  KALVO_TRY(part.disposition, disposition(in));
  if (!in.take(' '))
    return {};
  KALVO_TRY(part.language, language(in));
  if (!in.take(' '))
    return {};
  KALVO_TRY(part.location, in.nstring());
  while (in.take(' '))
    KALVO_CHECK(in.skip_value(depth + 1));
  return {};
}

// Reads one part and calls itself for nested ones, with depth 1 for the outermost. The check comes
// before anything is read, so the recursion stops at kMaxNesting levels.
Result<BodyStructure> body(Scanner& in, int depth) {
  if (depth > kMaxNesting)
    return in.nesting_fault();
  KALVO_CHECK(in.expect('('));
  BodyStructure part;
  // A single part opens with its type as a string, so a parenthesis here can only be the first
  // child of a multipart.
  if (in.peek() == '(') {
    part.kind = BodyStructure::Kind::multipart;
    part.type = "MULTIPART";
    do {
      KALVO_TRY(BodyStructure child, body(in, depth + 1));
      part.parts.push_back(std::move(child));
      // Some servers put a space between the parts.
      if (in.peek() == ' ' && in.peek_next() == '(')
        in.take(' ');
    } while (in.peek() == '(');
    KALVO_CHECK(in.space());
    KALVO_TRY(part.subtype, in.string());
    // The short BODY form stops after the subtype, so parameters and extensions are optional.
    if (in.take(' ')) {
      KALVO_TRY(part.parameters, parameters(in));
      KALVO_CHECK(extension_tail(in, part, depth));
    }
    KALVO_CHECK(in.expect(')'));
    return part;
  }

  KALVO_TRY(part.type, in.string());
  KALVO_CHECK(in.space());
  KALVO_TRY(part.subtype, in.string());
  KALVO_CHECK(in.space());
  KALVO_TRY(part.parameters, parameters(in));
  KALVO_CHECK(in.space());
  KALVO_TRY(part.id, in.nstring());
  KALVO_CHECK(in.space());
  KALVO_TRY(part.description, in.nstring());
  KALVO_CHECK(in.space());
  KALVO_TRY(auto encoding, in.nstring());
  part.encoding = encoding.value_or("");
  KALVO_CHECK(in.space());
  KALVO_TRY(part.size, in.number());
  // The fields after the size depend on the type: text adds a line count, and an embedded message
  // adds an envelope, its own body and a line count.
  if (common::ascii_iequals(part.type, "TEXT")) {
    part.kind = BodyStructure::Kind::text;
    KALVO_CHECK(in.space());
    KALVO_TRY(part.lines, in.number());
  } else if (common::ascii_iequals(part.type, "MESSAGE") &&
             (common::ascii_iequals(part.subtype, "RFC822") ||
              common::ascii_iequals(part.subtype, "GLOBAL"))) {
    part.kind = BodyStructure::Kind::message;
    KALVO_CHECK(in.space());
    if (in.peek() != '(')
      return in.fault("envelope");
    KALVO_CHECK(in.skip_value(depth + 1));
    KALVO_CHECK(in.space());
    KALVO_TRY(BodyStructure inner, body(in, depth + 1));
    part.parts.push_back(std::move(inner));
    KALVO_CHECK(in.space());
    KALVO_TRY(part.lines, in.number());
  }
  if (in.take(' ')) {
    KALVO_TRY(part.md5, in.nstring());
    KALVO_CHECK(extension_tail(in, part, depth));
  }
  KALVO_CHECK(in.expect(')'));
  return part;
}

// The text inside "[...]" after a FETCH item's name, quoted strings read through.
Result<std::string_view> section(Scanner& in) {
  KALVO_CHECK(in.expect('['));
  const std::string_view rest = in.remaining();
  // A "]" inside quotes is a plain character, as in HEADER.FIELDS ("X]Y"), and a backslash hides
  // the byte after it from the quote test.
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (quoted && rest[i] == '\\') {
      ++i;
    } else if (rest[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && rest[i] == ']') {
      in.advance(i + 1);
      return rest.substr(0, i);
    }
  }
  return in.fault("\"]\"");
}

// Reads one item into its field of message. The name stops at "[", which is not a name character,
// so BODY[HEADER] arrives as BODY with its section still to read.
Result<void> fetch_item(Scanner& in, FetchedMessage& message) {
  const std::string name = uppercase(in.take_while(is_name_char));
  if (name.empty())
    return in.fault("item de FETCH");
  if (name == "UID") {
    KALVO_CHECK(in.space());
    KALVO_TRY(message.uid, in.number());
    return {};
  }
  if (name == "FLAGS") {
    KALVO_CHECK(in.space());
    KALVO_TRY(message.flags, flag_list(in));
    return {};
  }
  if (name == "MODSEQ") {
    KALVO_CHECK(in.space());
    KALVO_CHECK(in.expect('('));
    KALVO_TRY(message.mod_sequence, in.mod_sequence());
    KALVO_CHECK(in.expect(')'));
    return {};
  }
  // BODY followed by a space is the short structure; followed by "[" it is message content.
  if (name == "BODYSTRUCTURE" || (name == "BODY" && in.peek() == ' ')) {
    KALVO_CHECK(in.space());
    // Kept so that a structure nested too deeply can be read again from its opening parenthesis.
    const std::size_t start = in.position();
    auto structure = body(in, 1);
    if (!structure) {
      if (!in.passed_nesting())
        return structure.take_error();
      // Only the structure lies beyond what is read: the message keeps its other items.
      message.unreadable = structure.error();
      in.rewind(start);
      return in.skip_list_flat();
    }
    // BODYSTRUCTURE replaces what is there, while the short BODY only fills a gap, so the fuller
    // form wins in either order.
    if (name == "BODYSTRUCTURE" || !message.body_structure)
      message.body_structure = std::move(*structure);
    return {};
  }
  // Stays null for items with no field here, such as RFC822.SIZE, whose value is then skipped.
  std::optional<std::string>* target = nullptr;
  if (in.peek() == '[') {
    // The 14 characters compared below include the space after HEADER.FIELDS, which keeps
    // HEADER.FIELDS.NOT out.
    KALVO_TRY(const std::string_view part, section(in));
    if (name == "BODY" && part.empty())
      target = &message.body;
    else if (name == "BODY" && common::ascii_iequals(part, "HEADER"))
      target = &message.header;
    else if (name == "BODY" && part.size() > 14 &&
             common::ascii_iequals(part.substr(0, 14), "HEADER.FIELDS "))
      target = &message.header_fields;
    // A partial fetch gives its start offset here; it is checked as a number and dropped.
    if (in.take('<')) {
      KALVO_CHECK(in.number());
      KALVO_CHECK(in.expect('>'));
    }
  } else if (name == "RFC822") {
    target = &message.body;
  } else if (name == "RFC822.HEADER") {
    target = &message.header;
  }
  KALVO_CHECK(in.space());
  if (!target)
    return in.skip_value(1);
  KALVO_TRY(*target, in.nstring());
  return {};
}

} // namespace

bool Capabilities::has(std::string_view name) const {
  for (const auto& one : names) {
    if (common::ascii_iequals(one, name))
      return true;
  }
  return false;
}

Result<ResponseHead> parse_head(std::string_view response) {
  Scanner in(response, "início");
  ResponseHead head;
  if (in.take('+')) {
    head.kind = ResponseKind::continuation;
    in.take(' ');
    head.rest = in.remaining();
    return head;
  }
  if (in.take('*')) {
    head.kind = ResponseKind::untagged;
    KALVO_CHECK(in.space());
    // In "* 2 EXISTS" the number is 2, the name EXISTS and the rest empty; "* OK ready" goes
    // straight to the name.
    if (is_digit(in.peek())) {
      KALVO_TRY(head.number, in.number());
      KALVO_CHECK(in.space());
    }
  } else {
    head.kind = ResponseKind::tagged;
    head.tag = in.take_while([](char c) { return is_token_char(c) && c != '+'; });
    if (head.tag.empty())
      return in.fault("etiqueta");
    KALVO_CHECK(in.space());
  }
  head.name = uppercase(in.take_while(is_name_char));
  if (head.name.empty())
    return in.fault("nome da resposta");
  // A name may end the response, but anything after it must be set apart by a space.
  if (!in.at_end())
    KALVO_CHECK(in.space());
  head.rest = in.remaining();
  return head;
}

// The name is matched in upper case, the form parse_head gives it.
Result<StatusResponse> parse_status(std::string_view name, std::string_view rest) {
  StatusResponse response;
  if (name == "OK")
    response.status = Status::ok;
  else if (name == "NO")
    response.status = Status::no;
  else if (name == "BAD")
    response.status = Status::bad;
  else if (name == "BYE")
    response.status = Status::bye;
  else if (name == "PREAUTH")
    response.status = Status::preauth;
  else
    return fail(ErrorKind::protocol,
                fmt::format("Resposta inválida do servidor IMAP: estado desconhecido {}.",
                            std::string(name.substr(0, 40))));
  Scanner in(rest, name);
  if (in.take('[')) {
    // "]" is a token character, so it is shut out by hand. For "[UIDNEXT 12] ok" the code is
    // UIDNEXT, the arguments 12 and the text ok.
    response.code = uppercase(in.take_while([](char c) { return is_token_char(c) && c != ']'; }));
    if (response.code.empty())
      return in.fault("código de resposta");
    if (in.take(' '))
      response.code_arguments = std::string(in.take_while([](char c) { return c != ']'; }));
    KALVO_CHECK(in.expect(']'));
    in.take(' ');
  }
  response.text = std::string(in.remaining());
  return response;
}

Result<std::uint32_t> parse_code_number(std::string_view arguments) {
  Scanner in(arguments, "código de resposta");
  KALVO_TRY(const std::uint32_t number, in.number());
  KALVO_CHECK(in.end());
  return number;
}

namespace {

// A uid-set: numbers and "first:last" ranges (either way round), joined by ",".
Result<std::vector<std::uint32_t>> take_uid_set(Scanner& in) {
  std::vector<std::uint32_t> uids;
  do {
    KALVO_TRY(const std::uint32_t first, in.number());
    std::uint32_t last = first;
    if (in.take(':')) {
      KALVO_TRY(last, in.number());
    }
    const std::uint32_t low = std::min(first, last);
    const std::uint32_t high = std::max(first, last);
    // A range holds high - low + 1 UIDs; testing without the + 1 avoids a wrap for 0:4294967295,
    // and testing first means a huge range is refused before it is expanded.
    if (high - low >= kMaxCopyUidSet - uids.size())
      return in.fault("conjunto de UIDs menor");
    // The exit is on equality, because uid <= high would hold for ever when high is the 32-bit
    // maximum.
    for (std::uint32_t uid = low;; ++uid) {
      uids.push_back(uid);
      if (uid == high)
        break;
    }
  } while (in.take(','));
  return uids;
}

} // namespace

// The two sets pair up by position: "7 4,9:10 21:23" means 4 became 21, 9 became 22 and 10 became
// 23.
Result<CopyUid> parse_copy_uid(std::string_view arguments) {
  Scanner in(arguments, "COPYUID");
  CopyUid copied;
  KALVO_TRY(copied.uid_validity, in.number());
  KALVO_CHECK(in.expect(' '));
  KALVO_TRY(copied.source, take_uid_set(in));
  KALVO_CHECK(in.expect(' '));
  KALVO_TRY(copied.destination, take_uid_set(in));
  KALVO_CHECK(in.end());
  if (copied.source.size() != copied.destination.size())
    return in.fault("tantos UIDs de destino quanto de origem");
  return copied;
}

Result<std::uint64_t> parse_code_mod_sequence(std::string_view arguments) {
  Scanner in(arguments, "código de resposta");
  KALVO_TRY(const std::uint64_t value, in.mod_sequence());
  KALVO_CHECK(in.end());
  return value;
}

Result<Capabilities> parse_capabilities(std::string_view rest) {
  Capabilities capabilities;
  Scanner in(rest, "CAPABILITY");
  for (;;) {
    while (in.take(' ')) {
    }
    if (in.at_end())
      break;
    const std::string_view name = in.take_while([](char c) { return is_token_char(c); });
    if (name.empty())
      return in.fault("nome de capacidade");
    capabilities.names.emplace_back(name);
  }
  return capabilities;
}

Result<std::vector<std::uint32_t>> parse_search(std::string_view rest) {
  // A search may answer with millions of UIDs: one tight pass, and the vector sized once from
  // the spaces that separate them.
  std::vector<std::uint32_t> numbers;
  numbers.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ' ')) + 1);
  const char* const begin = rest.data();
  const char* const end = begin + rest.size();
  const char* p = begin;
  while (p != end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    if (*p == '(') {
      // The MODSEQ of CONDSTORE closes the list.
      Scanner in(rest.substr(static_cast<std::size_t>(p - begin)), "SEARCH");
      KALVO_CHECK(in.skip_value(1));
      // The scanner started at p, so its position is the length of the list it passed.
      p += in.position();
      continue;
    }
    std::uint64_t value = 0;
    const char* const start = p;
    // Eleven digits are enough to exceed 32 bits and too few to wrap 64; a twelfth digit stops the
    // loop and fails the test below.
    while (p != end && is_digit(*p) && p - start < 11) {
      value = value * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    if (p == start || value == 0 || value > UINT32_MAX || (p != end && *p != ' ' && *p != '('))
      return fail(ErrorKind::protocol,
                  fmt::format("Resposta inválida do servidor IMAP (SEARCH): número maior que zero "
                              "esperado na posição {}.",
                              start - begin));
    numbers.push_back(static_cast<std::uint32_t>(value));
  }
  return numbers;
}

Result<std::vector<std::string>> parse_flag_list(std::string_view rest) {
  Scanner in(rest, "FLAGS");
  KALVO_TRY(auto flags, flag_list(in));
  KALVO_CHECK(in.end());
  return flags;
}

Result<BodyStructure> parse_body_structure(std::string_view text) {
  Scanner in(text, "BODYSTRUCTURE");
  // Starts at depth 1 as fetch_item does, but here nesting that is too deep fails the call.
  KALVO_TRY(BodyStructure structure, body(in, 1));
  KALVO_CHECK(in.end());
  return structure;
}

// Sets only the items present in rest, so several FETCH responses for one message can be merged
// into it. After a failure the items read before the fault remain set.
Result<void> merge_fetch(FetchedMessage& message, std::string_view rest) {
  Scanner in(rest, "FETCH");
  KALVO_CHECK(in.expect('('));
  if (!in.take(')')) {
    for (;;) {
      KALVO_CHECK(fetch_item(in, message));
      if (!in.take(' '))
        break;
    }
    KALVO_CHECK(in.expect(')'));
  }
  return in.end();
}

Result<FetchedMessage> parse_fetch(std::uint32_t sequence, std::string_view rest) {
  FetchedMessage message;
  message.sequence = sequence;
  KALVO_CHECK(merge_fetch(message, rest));
  return message;
}

Result<MailboxEntry> parse_list(std::string_view rest) {
  Scanner in(rest, "LIST");
  MailboxEntry entry;
  KALVO_TRY(entry.attributes, flag_list(in));
  KALVO_CHECK(in.space());
  // NIL means the server has no hierarchy here, and the delimiter keeps its initial value.
  if (!in.take_nil()) {
    KALVO_TRY(const std::string delimiter, in.string());
    // The size is taken after unescaping, so "\\" counts as one character.
    if (delimiter.size() != 1)
      return in.fault("delimitador de um caractere");
    entry.delimiter = delimiter[0];
  }
  KALVO_CHECK(in.space());
  KALVO_TRY(entry.wire_name, in.astring());
  // Extended data of LIST-EXTENDED, not kept.
  while (in.take(' '))
    KALVO_CHECK(in.skip_value(1));
  KALVO_CHECK(in.end());
  // A name that is not valid modified UTF-7 is shown as the server sent it, and wire_name keeps
  // the original bytes in both cases.
  entry.name = decode_mailbox_name(entry.wire_name).value_or(entry.wire_name);
  return entry;
}

} // namespace kalvo::imap
