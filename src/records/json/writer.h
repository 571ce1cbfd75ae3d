#pragma once

// The two writing forms: compact (replies, event payloads, database columns) and pretty
// ("config.json", "settings.json": two spaces per level, no final line feed).

#include <string>
#include <string_view>

namespace kalvo::records::json {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r for those control
// characters, \u00XX for the other bytes below 0x20; everything else, "/" and UTF-8 included,
// unchanged, except bytes that are not valid UTF-8, which become U+FFFD.
void write_json_escaped_string(std::string& out, std::string_view text);

// A result writer starts with room for 128 bytes.
inline std::string new_reply_buffer() {
  std::string out;
  out.reserve(128);
  return out;
}

// Tracks the nesting of the pretty form. Records and lists open and close through it; scalars are
// appended to out() directly.
class PrettyWriter {
public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  std::string& out() { return out_; }

  void begin_object() { begin('{'); }
  // Writes the line break, indentation, key and ": " of the next member.
  void key(std::string_view key) {
    element();
    write_json_escaped_string(out_, key);
    out_ += ": ";
  }
  void end_object() { end('}'); }

  void begin_array() { begin('['); }
  // Writes the line break and indentation of the next element.
  void element() {
    out_ += has_members_ ? ",\n" : "\n";
    has_members_ = true;
    indent();
  }
  void end_array() { end(']'); }

private:
  void begin(char open) {
    out_ += open;
    ++level_;
    has_members_ = false;
  }
  void end(char close) {
    --level_;
    if (has_members_) {
      out_ += '\n';
      indent();
    }
    out_ += close;
    has_members_ = true; // the enclosing container now has at least this member
  }
  void indent() { out_.append(static_cast<std::size_t>(level_) * 2, ' '); }

  std::string& out_;
  int level_ = 0;
  bool has_members_ = false;
};

} // namespace kalvo::records::json
