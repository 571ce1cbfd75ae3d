#include "modules/mime/streamed_parts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/text.h"
#include "modules/mime/blank_bytes.h"
#include "modules/mime/message.h"
#include "modules/mime/transfer_decoder.h"

namespace kalvo::mime {
namespace {

// Bounds of what one part's headers may hold; a longer header line or block is cut, which
// loses at worst a parameter no mail writes that far down.
constexpr std::size_t kLongestHeaderLine = std::size_t{64} << 10;
constexpr std::size_t kLargestHeaderBlock = std::size_t{1} << 20;
// Blanks a boundary line may carry after the boundary and still be one.
constexpr std::size_t kLongestBoundaryTail = 4096;
// Decoded bytes gathered before they go to the sinks.
constexpr std::size_t kSinkPiece = std::size_t{256} << 10;

using detail::all_blank;
using detail::is_blank_byte;

// The line without its CR LF or LF, and that ending.
std::pair<std::string_view, std::string_view> split_line_end(std::string_view line) {
  std::size_t cut = line.size();
  if (cut > 0 && line[cut - 1] == '\n') {
    --cut;
    if (cut > 0 && line[cut - 1] == '\r')
      --cut;
  }
  return {line.substr(0, cut), line.substr(cut)};
}

struct HeaderField {
  std::string name;  // ASCII lower case
  std::string value; // unfolded
};

std::vector<HeaderField> parse_header_block(std::string_view block) {
  std::vector<HeaderField> fields;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    // A field goes on over the lines that start with a blank.
    while (end != std::string_view::npos && end + 1 < block.size() &&
           (block[end + 1] == ' ' || block[end + 1] == '\t'))
      end = block.find('\n', end + 1);
    const std::string_view field = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos)
      continue; // not a field: passed over, as the parser does
    std::string value;
    for (const char c : field.substr(colon + 1))
      if (c != '\r' && c != '\n')
        value.push_back(c);
    fields.push_back({common::ascii_lowercase(common::trim(field.substr(0, colon))),
                      std::string(common::trim(value))});
  }
  return fields;
}

// The last field of that name wins, as in the parser's own tree.
const std::string* last_field(const std::vector<HeaderField>& fields, std::string_view name) {
  const std::string* found = nullptr;
  for (const HeaderField& field : fields)
    if (field.name == name)
      found = &field.value;
  return found;
}

struct Parameter {
  std::string name; // ASCII lower case, "*" sections kept
  std::string value;
};

// "value; name=token; name="quoted"" split into the leading value and its parameters.
std::pair<std::string, std::vector<Parameter>> parse_structured(std::string_view text) {
  std::vector<Parameter> parameters;
  std::size_t i = text.find(';');
  std::string head(common::trim(text.substr(0, i)));
  while (i != std::string_view::npos && i < text.size()) {
    ++i; // the ";"
    while (i < text.size() && is_blank_byte(text[i]))
      ++i;
    const std::size_t name_start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';')
      ++i;
    std::string name =
        common::ascii_lowercase(common::trim(text.substr(name_start, i - name_start)));
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && is_blank_byte(text[i]))
        ++i;
      if (i < text.size() && text[i] == '"') {
        ++i;
        while (i < text.size() && text[i] != '"') {
          if (text[i] == '\\' && i + 1 < text.size())
            ++i;
          value.push_back(text[i++]);
        }
        if (i < text.size())
          ++i; // the closing quote
      } else {
        while (i < text.size() && text[i] != ';' && !is_blank_byte(text[i]) && text[i] != '(')
          value.push_back(text[i++]);
      }
    }
    i = text.find(';', i);
    if (!name.empty())
      parameters.push_back({std::move(name), std::move(value)});
  }
  return {std::move(head), std::move(parameters)};
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
      };
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Whether a parameter of that name is there, plain or in RFC 2231 form.
bool has_parameter(const std::vector<Parameter>& parameters, std::string_view name) {
  return std::any_of(parameters.begin(), parameters.end(), [&](const Parameter& parameter) {
    return parameter.name == name ||
           (parameter.name.size() > name.size() && parameter.name.starts_with(name) &&
            parameter.name[name.size()] == '*');
  });
}

// A parameter's value: plain, or RFC 2231 ("name*" with its charset and language, or the
// sections "name*0", "name*1*" ... joined).
std::optional<std::string> parameter_value(const std::vector<Parameter>& parameters,
                                           std::string_view name) {
  const std::string plain(name);
  for (const Parameter& parameter : parameters)
    if (parameter.name == plain)
      return parameter.value;
  const auto extended = [](std::string_view value, bool first) {
    if (first) {
      const std::size_t quote = value.find('\'');
      const std::size_t second =
          quote == std::string_view::npos ? quote : value.find('\'', quote + 1);
      if (second != std::string_view::npos)
        value.remove_prefix(second + 1);
    }
    return percent_decoded(value);
  };
  for (const Parameter& parameter : parameters)
    if (parameter.name == plain + "*")
      return extended(parameter.value, true);
  std::optional<std::string> joined;
  for (int n = 0;; ++n) {
    const std::string section = plain + "*" + std::to_string(n);
    const auto found =
        std::find_if(parameters.begin(), parameters.end(), [&](const Parameter& parameter) {
          return parameter.name == section || parameter.name == section + "*";
        });
    if (found == parameters.end())
      return joined;
    if (!joined)
      joined.emplace();
    *joined += found->name.back() == '*' ? extended(found->value, n == 0) : found->value;
  }
}

struct Frame {
  std::string delimiter; // "--" and the boundary
  std::string section;
  std::uint32_t children = 0;
  bool digest = false;
  int depth = 0;
};

enum class Stage { headers, content, skip };

} // namespace

struct StreamedParts::State {
  std::vector<std::pair<std::string, PartSink*>> wanted;
  std::vector<std::string> met;
  std::vector<Frame> frames;

  // The entity being read.
  Stage stage = Stage::headers;
  std::string section; // "" for the message itself
  int depth = 0;
  bool digest_child = false;
  std::string headers;
  std::vector<PartSink*> sinks;
  std::optional<TransferDecoder> decoder;
  std::string decoded;

  // The line being read: kept while it may still be a boundary, or whole in the headers.
  std::string line;
  bool passing = false; // the rest of the line is content, handed on as it comes
  std::string held_end; // the last line's end, which a boundary next would take
  bool held_cr = false; // a CR at the end of the bytes handed on: maybe the line's end
  std::size_t longest_delimiter = 0;
  std::size_t largest_held = 0;

  void note_held() {
    largest_held = std::max(largest_held, line.size() + headers.size() + decoded.size());
  }

  bool taking() const { return stage == Stage::content && !sinks.empty(); }

  Result<void> flush_decoded() {
    for (PartSink* sink : sinks)
      KALVO_CHECK(sink->write(decoded));
    decoded.clear();
    return {};
  }

  Result<void> emit(std::string_view bytes) {
    if (!taking()) {
      held_end.clear();
      held_cr = false;
      return {};
    }
    if (!held_end.empty()) {
      decoder->decode(held_end, decoded);
      held_end.clear();
    }
    if (held_cr) {
      decoder->decode("\r", decoded);
      held_cr = false;
    }
    if (!bytes.empty())
      decoder->decode(bytes, decoded);
    note_held();
    if (decoded.size() >= kSinkPiece)
      return flush_decoded();
    return {};
  }

  // Bytes of the current line known to be content; a CR at their end waits for what follows.
  Result<void> emit_keeping_cr(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\r') {
      KALVO_CHECK(emit(bytes.substr(0, bytes.size() - 1)));
      held_cr = true;
      return {};
    }
    return emit(bytes);
  }

  // Frame index and whether the line (without its end) closes that multipart.
  std::optional<std::pair<std::size_t, bool>> boundary_of(std::string_view text) const {
    if (text.size() < 2 || text[0] != '-' || text[1] != '-')
      return std::nullopt;
    for (std::size_t k = frames.size(); k-- > 0;) {
      const std::string& delimiter = frames[k].delimiter;
      if (!text.starts_with(delimiter))
        continue;
      const std::string_view rest = text.substr(delimiter.size());
      if (rest.starts_with("--") && all_blank(rest.substr(2)))
        return std::pair{k, true};
      if (all_blank(rest))
        return std::pair{k, false};
    }
    return std::nullopt;
  }

  // Whether a line that starts as `text` may still turn out a boundary line.
  bool may_be_boundary(std::string_view text) const {
    if (text.size() > longest_delimiter + kLongestBoundaryTail)
      return false;
    for (const Frame& frame : frames) {
      const std::string_view delimiter = frame.delimiter;
      if (text.size() <= delimiter.size()) {
        if (delimiter.starts_with(text))
          return true;
        continue;
      }
      if (!text.starts_with(delimiter))
        continue;
      std::string_view rest = text.substr(delimiter.size());
      if (rest == "-")
        return true;
      if (rest.starts_with("--"))
        rest.remove_prefix(2);
      if (all_blank(rest))
        return true;
    }
    return false;
  }

  void start_body() {
    const std::vector<HeaderField> fields = parse_header_block(headers);
    headers.clear();
    std::string type = digest_child ? "message/rfc822" : "text/plain";
    std::vector<Parameter> type_parameters;
    if (const std::string* value = last_field(fields, "content-type")) {
      auto [head, parameters] = parse_structured(*value);
      if (head.find('/') != std::string::npos) {
        type = common::ascii_lowercase(head);
        type_parameters = std::move(parameters);
      }
    }
    std::optional<std::string> disposition;
    std::vector<Parameter> disposition_parameters;
    if (const std::string* value = last_field(fields, "content-disposition")) {
      auto [head, parameters] = parse_structured(*value);
      disposition = std::move(head);
      disposition_parameters = std::move(parameters);
    }
    const std::string* encoding = last_field(fields, "content-transfer-encoding");

    if (type.starts_with("multipart/") && depth + 1 < kMaxDepth) {
      const std::optional<std::string> boundary = parameter_value(type_parameters, "boundary");
      if (boundary && !boundary->empty()) {
        Frame frame{"--" + *boundary, section, 0, type == "multipart/digest", depth};
        longest_delimiter = std::max(longest_delimiter, frame.delimiter.size());
        frames.push_back(std::move(frame));
        stage = Stage::skip; // the preamble
        return;
      }
    }
    stage = Stage::content;
    const bool listed = !disposition || has_parameter(disposition_parameters, "filename") ||
                        has_parameter(type_parameters, "name") ||
                        common::ascii_iequals(*disposition, "inline") ||
                        common::ascii_iequals(*disposition, "attachment");
    if (section.empty() || !listed)
      return;
    for (auto& [wanted_section, sink] : wanted)
      if (wanted_section == section)
        sinks.push_back(sink);
    if (sinks.empty())
      return;
    if (std::find(met.begin(), met.end(), section) == met.end())
      met.push_back(section);
    decoder.emplace(encoding && !type.starts_with("multipart/") ? transfer_encoding_named(*encoding)
                                                                : TransferEncoding::identity);
  }

  Result<void> end_part() {
    if (stage == Stage::headers)
      start_body(); // headers without a body: an empty part
    if (taking()) {
      decoder->finish(decoded);
      KALVO_CHECK(flush_decoded());
    }
    sinks.clear();
    decoder.reset();
    held_end.clear();
    held_cr = false;
    return {};
  }

  Result<void> on_boundary(std::size_t index, bool closing) {
    KALVO_CHECK(end_part());
    frames.resize(index + 1);
    if (closing) {
      frames.pop_back();
      stage = Stage::skip; // the epilogue, up to a boundary of an enclosing multipart
      return {};
    }
    Frame& frame = frames.back();
    ++frame.children;
    section = frame.section.empty() ? std::to_string(frame.children)
                                    : frame.section + "." + std::to_string(frame.children);
    depth = frame.depth + 1;
    digest_child = frame.digest;
    stage = Stage::headers;
    return {};
  }

  Result<void> header_line(std::string_view whole) {
    const auto [text, end] = split_line_end(whole);
    if (const auto boundary = boundary_of(text))
      return on_boundary(boundary->first, boundary->second);
    if (text.empty()) {
      start_body();
      return {};
    }
    if (headers.size() + whole.size() <= kLargestHeaderBlock)
      headers.append(whole);
    return {};
  }

  // A whole line of content or of a preamble or epilogue, its end included.
  Result<void> content_line(std::string_view whole) {
    const auto [text, end] = split_line_end(whole);
    if (const auto boundary = boundary_of(text)) {
      held_end.clear(); // the line end before a boundary is the boundary's
      held_cr = false;
      return on_boundary(boundary->first, boundary->second);
    }
    KALVO_CHECK(emit(text));
    held_end.assign(end);
    return {};
  }

  Result<void> feed(std::string_view data) {
    while (!data.empty()) {
      const void* newline = std::memchr(data.data(), '\n', data.size());
      const std::size_t until =
          newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - data.data())
                  : data.size();
      if (stage == Stage::headers) {
        const std::size_t take = newline ? until + 1 : until;
        if (line.size() < kLongestHeaderLine)
          line.append(data.substr(0, std::min(take, kLongestHeaderLine - line.size())));
        if (newline && line.back() != '\n')
          line.push_back('\n'); // a line cut to the bound keeps its end
        note_held();
        data.remove_prefix(take);
        if (!newline)
          return {};
        std::string whole = std::move(line);
        line.clear();
        KALVO_CHECK(header_line(whole));
        continue;
      }
      if (passing) {
        if (!newline)
          return emit_keeping_cr(data);
        std::string_view text = data.substr(0, until);
        std::string_view end = "\n";
        if (!text.empty() && text.back() == '\r') {
          text.remove_suffix(1);
          end = "\r\n";
        } else if (text.empty() && held_cr) {
          held_cr = false;
          end = "\r\n";
        }
        KALVO_CHECK(emit(text));
        held_end.assign(end);
        passing = false;
        data.remove_prefix(until + 1);
        continue;
      }
      if (line.empty() && data[0] != '-') {
        passing = true;
        continue;
      }
      line.append(data.substr(0, newline ? until + 1 : until));
      note_held();
      data.remove_prefix(newline ? until + 1 : until);
      if (newline) {
        std::string whole = std::move(line);
        line.clear();
        KALVO_CHECK(content_line(whole));
      } else if (!may_be_boundary(line)) {
        std::string start = std::move(line);
        line.clear();
        passing = true;
        KALVO_CHECK(emit_keeping_cr(start));
      }
    }
    return {};
  }

  Result<void> finish() {
    if (!line.empty()) {
      std::string last = std::move(line);
      line.clear();
      if (stage == Stage::headers)
        KALVO_CHECK(header_line(last));
      else
        KALVO_CHECK(content_line(last));
    }
    // The content runs to the end of the message, its last line end included.
    if (taking() && (!held_end.empty() || held_cr)) {
      const std::string end = held_end + (held_cr ? "\r" : "");
      held_end.clear();
      held_cr = false;
      decoder->decode(end, decoded);
    }
    return end_part();
  }
};

StreamedParts::StreamedParts() : state_(std::make_unique<State>()) {}
StreamedParts::StreamedParts(StreamedParts&&) noexcept = default;
StreamedParts& StreamedParts::operator=(StreamedParts&&) noexcept = default;
StreamedParts::~StreamedParts() = default;

void StreamedParts::take(std::string section, PartSink& sink) {
  state_->wanted.emplace_back(std::move(section), &sink);
}

Result<void> StreamedParts::feed(std::string_view bytes) {
  return state_->feed(bytes);
}

Result<void> StreamedParts::finish() {
  return state_->finish();
}

bool StreamedParts::found(std::string_view section) const {
  return std::find(state_->met.begin(), state_->met.end(), section) != state_->met.end();
}

std::size_t StreamedParts::largest_held_bytes() const {
  return state_->largest_held;
}

} // namespace kalvo::mime
