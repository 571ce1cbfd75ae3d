#include "modules/imap/response_reader.h"

#include <fmt/format.h>

#include <cstring>

namespace kalvo::imap {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The size announced at the end of `line` (which ends in CR LF), when it announces a literal.
bool announced_literal(std::string_view line, std::size_t& size, bool& too_large) {
  // "{" digits "}" CR LF, at least one digit.
  if (line.size() < 5 || line[line.size() - 3] != '}')
    return false;
  std::size_t pos = line.size() - 3;
  std::size_t digits = 0;
  while (pos > 0 && line[pos - 1] >= '0' && line[pos - 1] <= '9') {
    --pos;
    ++digits;
  }
  if (digits == 0 || pos == 0 || line[pos - 1] != '{')
    return false;
  size = 0;
  too_large = false;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    const std::size_t digit = static_cast<std::size_t>(line[i] - '0');
    if (size > (SIZE_MAX - digit) / 10) {
      too_large = true;
      return true;
    }
    size = size * 10 + digit;
  }
  return true;
}

// Whether `response` is untagged and `line` (its last line, ending in the literal's announcement
// at `announcement`) gives that literal as the body section BODY[].
bool announces_body(std::string_view response, std::string_view line, std::size_t announcement) {
  if (!response.starts_with("* "))
    return false;
  constexpr std::string_view kBody = "BODY[] ";
  if (announcement < kBody.size())
    return false;
  const std::string_view before = line.substr(announcement - kBody.size(), kBody.size());
  for (std::size_t i = 0; i < kBody.size(); ++i) {
    const char c =
        before[i] >= 'a' && before[i] <= 'z' ? static_cast<char>(before[i] - 32) : before[i];
    if (c != kBody[i])
      return false;
  }
  return true;
}

Error cut_short() {
  return fail(ErrorKind::network, "O servidor IMAP encerrou a conexão no meio de uma resposta.");
}

} // namespace

ResponseReader::ResponseReader(ByteSource& source, ReaderLimits limits)
    : source_(source), limits_(limits) {}

Result<void> ResponseReader::fill() {
  if (start_ == end_) {
    start_ = end_ = 0;
  }
  if (buffer_.size() < kChunk)
    buffer_.resize(kChunk);
  if (end_ == buffer_.size()) {
    // Callers consume everything before they read again, so this only happens at the start.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  KALVO_TRY(const std::size_t got, source_.read_some(buffer_.data() + end_, buffer_.size() - end_));
  if (got == 0) {
    ended_ = true;
    return fail(ErrorKind::network, "O servidor IMAP encerrou a conexão.");
  }
  end_ += got;
  return {};
}

Result<void> ResponseReader::read_literal(std::string& out, std::size_t size) {
  std::size_t missing = size;
  const std::size_t buffered = std::min(missing, end_ - start_);
  out.append(buffer_.data() + start_, buffered);
  start_ += buffered;
  missing -= buffered;
  // Large literals go straight from the source into the response, a chunk at a time.
  while (missing > 0) {
    const std::size_t old = out.size();
    const std::size_t step = std::min(missing, kChunk);
    out.resize(old + step);
    auto got = source_.read_some(out.data() + old, step);
    if (!got)
      return got.take_error();
    if (*got == 0)
      return cut_short();
    out.resize(old + *got);
    missing -= *got;
  }
  return {};
}

Result<void> ResponseReader::pass_literal(std::size_t size) {
  LiteralSink& sink = *sink_;
  sink_ = nullptr;
  std::size_t missing = size;
  // Each piece goes on from the reader's own buffer, so no more than a chunk is ever held.
  while (missing > 0) {
    if (start_ == end_) {
      start_ = end_ = 0;
      if (buffer_.size() < kChunk)
        buffer_.resize(kChunk);
      auto got = source_.read_some(buffer_.data(), std::min(missing, buffer_.size()));
      if (!got)
        return got.take_error();
      if (*got == 0)
        return cut_short();
      end_ = *got;
    }
    const std::size_t step = std::min(missing, end_ - start_);
    KALVO_CHECK(sink.write(std::string_view(buffer_.data() + start_, step)));
    start_ += step;
    missing -= step;
  }
  return {};
}

Result<std::string_view> ResponseReader::next() {
  std::string& out = response_;
  out.clear();
  std::size_t text_bytes = 0;
  std::size_t literal_bytes = 0;
  std::size_t line_start = 0;
  for (;;) {
    if (start_ == end_) {
      auto filled = fill();
      if (!filled) {
        if (ended_ && !out.empty())
          return cut_short();
        return filled.take_error();
      }
    }
    // Only the bytes that just arrived are scanned; a line's earlier bytes are already in `out`.
    const char* begin = buffer_.data() + start_;
    const std::size_t available = end_ - start_;
    const void* found = std::memchr(begin, '\n', available);
    const std::size_t take =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) + 1 : available;
    if (take > limits_.max_line_bytes - text_bytes)
      return fail(
          ErrorKind::protocol,
          fmt::format("Uma linha da resposta do servidor IMAP passou do limite de {} bytes.",
                      limits_.max_line_bytes));
    out.append(begin, take);
    text_bytes += take;
    start_ += take;
    if (!found)
      continue;
    const std::string_view line = std::string_view(out).substr(line_start);
    if (line.size() < 2 || line[line.size() - 2] != '\r')
      continue; // a bare LF is part of the line
    std::size_t size = 0;
    bool too_large = false;
    if (!announced_literal(line, size, too_large)) {
      return std::string_view(out).substr(0, out.size() - 2);
    }
    if (too_large || size > limits_.max_literal_bytes ||
        size > limits_.max_literal_bytes - literal_bytes)
      return fail(ErrorKind::protocol,
                  too_large || size > limits_.max_literal_bytes
                      ? fmt::format("O servidor IMAP anunciou um literal acima do limite de {} "
                                    "bytes.",
                                    limits_.max_literal_bytes)
                      : fmt::format("Os literais de uma resposta do servidor IMAP passaram do "
                                    "limite de {} bytes.",
                                    limits_.max_literal_bytes));
    literal_bytes += size;
    const std::size_t announcement = line.rfind('{');
    if (sink_ && announces_body(out, line, announcement)) {
      out.resize(line_start + announcement);
      out += "{0}\r\n";
      KALVO_CHECK(pass_literal(size));
    } else {
      KALVO_CHECK(read_literal(out, size));
    }
    line_start = out.size();
  }
}

} // namespace kalvo::imap
