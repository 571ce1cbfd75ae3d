/*
 * Turns HTML into plain text in one pass from left to right, without building a tree.
 * plain_text_of_html reads a tag, a character reference or one character at each step and hands
 * the result to Lines, which collapses white space and records every line with its quote depth.
 * Tags change that state: they end lines, raise or lower the depth, or open and close a link. Line
 * prefixes and blank lines are settled in Lines::finish, which therefore has to be the last call.
 */
#include "modules/mime/html_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "common/text.h"
#include "modules/mime/html_references.h"

namespace kalvo::mime {
namespace {

// Compared exactly, so the names stay in lower case, as read_tag returns them. A tag not handled
// by name or list, such as span, vanishes and its text runs on.
constexpr std::array<std::string_view, 26> kBlocks = {
    "address", "article", "aside", "blockquote", "dd",      "div",   "dl", "dt",     "figure",
    "footer",  "h1",      "h2",    "h3",         "h4",      "h5",    "h6", "header", "hr",
    "li",      "ol",      "p",     "pre",        "section", "table", "tr", "ul"};

constexpr std::array<std::string_view, 4> kHidden = {"head", "script", "style", "title"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         common::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

struct Tag {
  std::string name; // lower case
  bool closing = false;
  std::string href;
  std::size_t end = 0; // one past the ">"
};

// An attribute's value as text: its references read, and bytes that are no UTF-8 as U+FFFD.
std::string decode_references(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '&')
      if (const auto reference = detail::read_reference(text, pos)) {
        common::append_utf8(out, reference->character);
        pos = reference->end;
        continue;
      }
    common::append_utf8(out, common::decode_utf8(text, pos));
  }
  return out;
}

// The tag that starts with the "<" at html[pos], or nothing when that "<" starts no tag (it is
// then text) or the tag never ends (the rest is dropped by the caller).
std::optional<Tag> read_tag(std::string_view html, std::size_t pos) {
  Tag tag;
  std::size_t at = pos + 1;
  if (at < html.size() && html[at] == '/') {
    tag.closing = true;
    ++at;
  }
  const std::size_t name_start = at;
  while (at < html.size() && is_name_char(html[at]))
    ++at;
  // No name follows the "<", as in "1 < 2", so the caller keeps it as text.
  if (at == name_start)
    return std::nullopt;
  tag.name = common::ascii_lowercase(html.substr(name_start, at - name_start));
  // Attributes: names, and values quoted or not; a ">" inside quotes does not end the tag.
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') {
      tag.end = at + 1;
      return tag;
    }
    if (c == '/' || is_space(c)) {
      ++at;
      continue;
    }
    const std::size_t attribute_start = at;
    while (at < html.size() && html[at] != '=' && html[at] != '>' && html[at] != '/' &&
           !is_space(html[at]))
      ++at;
    const std::string attribute =
        common::ascii_lowercase(html.substr(attribute_start, at - attribute_start));
    while (at < html.size() && is_space(html[at]))
      ++at;
    if (at >= html.size() || html[at] != '=')
      continue;
    ++at;
    while (at < html.size() && is_space(html[at]))
      ++at;
    std::string_view value;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      // A quote that never closes leaves the loop, and so the tag counts as unended.
      if (close == std::string_view::npos)
        break;
      value = html.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const std::size_t value_start = at;
      // Only white space or ">" ends an unquoted value; "/" belongs to it, or an address would
      // stop at "https:".
      while (at < html.size() && html[at] != '>' && !is_space(html[at]))
        ++at;
      value = html.substr(value_start, at - value_start);
    }
    if (attribute == "href")
      tag.href = common::trimmed(decode_references(value));
  }
  tag.end = std::string_view::npos;
  return tag;
}

// Lines as they are made: each with the quote depth it began at.
class Lines {
public:
  // White space is only remembered, then written as one blank before the next word: the three
  // blanks in "a   b" set the flag three times and give one. At the start or end of a line it is
  // never written.
  void text(std::string_view piece, bool space) {
    if (space) {
      pending_space_ = !current_.empty();
      return;
    }
    if (current_.empty())
      depth_ = quote_depth;
    else if (pending_space_)
      current_ += ' ';
    pending_space_ = false;
    current_ += piece;
  }
  // Inside "pre": spaces kept, a line break ends the line.
  void literal(std::string_view piece) {
    if (piece == "\n") {
      end_line();
      return;
    }
    if (current_.empty())
      depth_ = quote_depth;
    current_ += piece;
  }
  // Stores the line even when it is empty, so two "br" in a row leave an empty line for finish to
  // treat as blank.
  void end_line() {
    lines_.push_back({current_.empty() ? quote_depth : depth_, current_});
    current_.clear();
    pending_space_ = false;
  }
  // A block boundary ends the line only when it holds something.
  void end_block() {
    if (!current_.empty())
      end_line();
    pending_space_ = false;
  }
  const std::string& current() const { return current_; }
  // Leaves a pending space pending, so a blank read just before "</a>" comes out after the
  // address, not before it.
  void append(std::string_view more) { current_ += more; }

  // Blank lines are held back until a line with text follows, so none is left at the end;
  // blank_before makes a run of them count once.
  std::string finish() {
    end_block();
    std::string out;
    bool blank_before = true; // no blank line at the start
    std::size_t pending_blanks = 0;
    for (auto& [depth, line] : lines_) {
      // Trimming comes first, so a line made only of kept spaces counts as blank.
      while (!line.empty() && is_space(line.back()))
        line.pop_back();
      if (line.empty()) {
        if (!blank_before)
          ++pending_blanks;
        blank_before = true;
        continue;
      }
      if (pending_blanks > 0) {
        // The blank line takes the depth of the line after it: at depth 2, "> > " loses its last
        // blank and becomes "> >". The trimming cannot reach earlier lines, since each ends in a
        // line break.
        out += prefix(depth);
        while (!out.empty() && out.back() == ' ')
          out.pop_back();
        out += '\n';
        pending_blanks = 0;
      }
      out += prefix(depth);
      out += line;
      out += '\n';
      blank_before = false;
    }
    return out;
  }

  int quote_depth = 0;

private:
  static std::string prefix(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i)
      out += "> ";
    return out;
  }

  std::vector<std::pair<int, std::string>> lines_;
  std::string current_;
  // The quote depth when current_ got its first text; out of date while current_ is empty, which
  // is why end_line then takes quote_depth.
  int depth_ = 0;
  bool pending_space_ = false;
};

// A link worth writing out: http, https or mailto, and one word (no blank or control inside).
bool is_link_scheme(std::string_view href) {
  // The cast matters where char is signed: bytes from 0x80 up, as in a UTF-8 address, would
  // otherwise be negative and count as blanks.
  if (std::any_of(href.begin(), href.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
    return false;
  return starts_with_ignore_case(href, "http://") || starts_with_ignore_case(href, "https://") ||
         starts_with_ignore_case(href, "mailto:");
}

// The position after the end of a hidden element's content: its closing tag, or the end.
std::size_t skip_hidden(std::string_view html, std::size_t pos, std::string_view name) {
  for (std::size_t at = html.find("</", pos); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    const auto tag = read_tag(html, at);
    if (tag && tag->name == name)
      return tag->end == std::string_view::npos ? html.size() : tag->end;
  }
  return html.size();
}

} // namespace

std::string plain_text_of_html(std::string_view html) {
  Lines lines;
  int pre = 0;
  // The open link: its address and where its text began on the current line.
  std::optional<std::pair<std::string, std::size_t>> link;
  std::size_t pos = 0;
  std::string piece;
  while (pos < html.size()) {
    const char byte = html[pos];
    if (byte == '<') {
      // Comments are tested before the other "<!" forms, because a ">" inside one does not end it.
      if (html.substr(pos, 4) == "<!--") {
        const std::size_t close = html.find("-->", pos + 4);
        pos = close == std::string_view::npos ? html.size() : close + 3;
        continue;
      }
      if (pos + 1 < html.size() && (html[pos + 1] == '!' || html[pos + 1] == '?')) {
        const std::size_t close = html.find('>', pos);
        pos = close == std::string_view::npos ? html.size() : close + 1;
        continue;
      }
      std::optional<Tag> tag = read_tag(html, pos);
      if (tag) {
        if (tag->end == std::string_view::npos)
          break;
        pos = tag->end;
        const std::string& name = tag->name;
        if (!tag->closing && is_one_of(name, kHidden)) {
          pos = skip_hidden(html, pos, name);
          continue;
        }
        if (name == "br") {
          lines.end_line();
        } else if (name == "a") {
          if (!tag->closing) {
            // Links do not nest: a new "a" drops the one still open, whatever its own address.
            link.reset();
            if (is_link_scheme(tag->href))
              link = std::pair{tag->href, lines.current().size()};
          } else if (link) {
            // A line may have ended inside the link, leaving the current one shorter than the
            // saved offset; substr throws on a start past the end, so min caps it.
            const std::string shown =
                lines.current().substr(std::min(link->second, lines.current().size()));
            std::string_view address = link->first;
            if (starts_with_ignore_case(address, "mailto:"))
              address.remove_prefix(7);
            if (common::trimmed(shown) != address && common::trimmed(shown) != link->first)
              lines.append(shown.empty() ? "<" + link->first + ">" : " <" + link->first + ">");
            link.reset();
          }
        } else if (name == "td" || name == "th") {
          // Cells share the row's line, parted by one blank; the last cell's blank is dropped when
          // the row ends.
          if (tag->closing)
            lines.text(" ", true);
        } else if (is_one_of(name, kBlocks)) {
          lines.end_block();
          // max keeps a stray closing tag from taking the depth below 0.
          if (name == "blockquote")
            lines.quote_depth = std::max(0, lines.quote_depth + (tag->closing ? -1 : 1));
          else if (name == "pre")
            pre = std::max(0, pre + (tag->closing ? -1 : 1));
          else if (name == "li" && !tag->closing) {
            // The blank is left pending, so an item holding " dois " gives "- dois", however much
            // white space it begins with.
            lines.text("-", false);
            lines.text(" ", true);
          }
        }
        continue;
      }
    }
    std::optional<detail::Reference> reference;
    if (byte == '&')
      reference = detail::read_reference(html, pos);
    char32_t c;
    piece.clear();
    if (reference) {
      c = reference->character;
      pos = reference->end;
      common::append_utf8(piece, c);
    } else {
      const std::size_t start = pos;
      c = common::decode_utf8(html, pos);
      // A real U+FFFD takes three bytes, so one read from a single byte stands for a byte that is
      // no UTF-8; the three-byte form is written in its place.
      if (c == 0xFFFD && pos - start == 1)
        piece = "\xEF\xBF\xBD";
      else
        piece = html.substr(start, pos - start);
    }
    if (pre > 0) {
      // Dropped so that "\r\n" ends the line without leaving a stray "\r" in it.
      if (c == '\r')
        continue;
      lines.literal(c == '\n' ? std::string_view("\n") : std::string_view(piece));
    } else if (c == 0xA0) {
      // A kept space: written as one, never collapsed into the next.
      lines.text(" ", false);
    } else {
      lines.text(piece, common::is_unicode_whitespace(c));
    }
  }
  return lines.finish();
}

} // namespace kalvo::mime
