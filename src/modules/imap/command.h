#pragma once

// One IMAP command as it goes on the wire, built value by value. Each value takes the plainest
// form that carries it exactly: an atom where the grammar allows one and the value is made of
// atom characters, a quoted string (with \ and " escaped) for other 7-bit text, and a literal for
// a value with a carriage return, a line feed or an 8-bit byte. A value with a NUL cannot be sent
// at all: the command keeps the first such fault, and nothing of it may be written then. The tag
// is given when the command is written.

#include "common/result.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::imap {

// How literals are announced, from the server's capabilities.
enum class LiteralMode {
  synchronizing,           // "{n}": the client waits for the server's "+" before the bytes
  non_synchronizing,       // "{n+}" for every literal (LITERAL+)
  non_synchronizing_small, // "{n+}" up to 4096 bytes, "{n}" above (LITERAL-)
};

class Command {
public:
  // `name` is the command itself ("LOGIN", "UID FETCH"), written as given.
  explicit Command(std::string name);

  // Protocol text fixed by the caller ("(UID FLAGS)", "+FLAGS.SILENT"), written as given after
  // a space. Precondition: it holds no CR, LF or NUL (checked).
  Command& raw(std::string_view text);
  // A string argument: quoted or literal, never an atom.
  Command& string(std::string_view value);
  // An astring argument: an atom when the value is one, else as `string`.
  Command& astring(std::string_view value);
  // A UTF-8 mailbox name in modified UTF-7, always quoted. A name with CR, LF or NUL is refused.
  Command& mailbox(std::string_view name);
  // A LIST pattern: modified UTF-7, bare when made of atom characters and the wildcards * and %.
  Command& list_pattern(std::string_view pattern);
  // A parenthesised list of flags ("\Seen", keywords). A text that is no flag is refused.
  Command& flag_list(std::span<const std::string> flags);

  const std::string& name() const { return name_; }
  // The first value that could not be written; the command must not be sent when set.
  const std::optional<Error>& fault() const { return fault_; }

  // The command's bytes in the order they go out, cut after each literal announcement at which
  // the client must wait for the server's "+". Precondition: no fault.
  struct Segment {
    std::string bytes;
    bool waits_for_continuation = false;
  };
  std::vector<Segment> wire(std::string_view tag, LiteralMode mode) const;
  // All segments joined: the exact bytes of the command.
  std::string wire_text(std::string_view tag, LiteralMode mode) const;

private:
  void literal(std::string_view value);
  void refuse(ErrorKind kind, std::string text);

  struct Literal {
    std::string before; // the command text that comes before the literal's announcement
    std::string bytes;
  };

  std::string name_;
  std::vector<Literal> literals_;
  std::string tail_;
  std::optional<Error> fault_;
};

// How a value would be written as a string argument; the writer's choice, for its tests.
enum class StringForm { atom, quoted, literal, unsendable };
StringForm astring_form(std::string_view value);

} // namespace kalvo::imap
