#pragma once

// Parsed MIME messages. `Message` owns what the parser built; `Part` is a view of one node of
// its tree and lives no longer than the message it came from. Only multipart parts have
// children: an encapsulated message (message/rfc822) is a single part.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kalvo::mime {

// How deep the walks over a part tree go; parts below are skipped.
inline constexpr int kMaxDepth = 64;

class Part {
public:
  // "type/subtype" in ASCII lower case, as the parser read it ("text/plain" by default).
  std::string mime_type() const;
  bool is_multipart() const;
  // The children of a multipart, in order; empty for every other part.
  std::vector<Part> children() const;

  // The first header of that name in any letter case, unfolded, RFC 2047 words decoded.
  std::optional<std::string> header(std::string_view name) const;
  // A Content-Type parameter by name in any letter case, RFC 2231 and 2047 decoded.
  std::optional<std::string> content_type_parameter(std::string_view name) const;
  // The disposition type as sent; none without a Content-Disposition header.
  std::optional<std::string> disposition() const;
  std::optional<std::string> disposition_parameter(std::string_view name) const;

  // The content with its transfer encoding undone; none when it cannot be written out. A
  // multipart gives its body as it stands, an encapsulated message its whole text.
  std::optional<std::string> decoded_bytes() const;
  // The same content written to `fd` as it is decoded, without holding it whole; the number of
  // bytes written. A failure is the system's text (kind storage); `fd` stays open.
  Result<std::uint64_t> write_decoded_bytes(int fd) const;
  // The decoded content converted from its charset to UTF-8, invalid sequences as U+FFFD.
  std::optional<std::string> text() const;

private:
  friend class Message;
  explicit Part(void* object) : object_(object) {}
  void* object_; // a GMimeObject owned by the message
};

class Message {
public:
  // None when the bytes cannot be read as a message at all.
  static std::optional<Message> parse(std::string_view bytes);
  // The same without a copy of the bytes. Precondition: they stay as they are, at the same
  // place, for as long as the message lives.
  static std::optional<Message> parse_borrowed(std::string_view bytes);

  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;
  ~Message();

  // The first header of that name in any letter case, unfolded, RFC 2047 words decoded.
  std::optional<std::string> header(std::string_view name) const;
  // The message's body: its top-level part. None for a message without one.
  std::optional<Part> root() const;

private:
  struct Handle;
  explicit Message(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

} // namespace kalvo::mime
