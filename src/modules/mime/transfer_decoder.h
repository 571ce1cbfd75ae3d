#pragma once

// A part's content transfer encoding undone piece by piece, as the bytes arrive: the output is
// the same whatever the sizes of the pieces, and the state between them is a few bytes. The
// reading is as lenient as the parser's own: Base64 skips what is not of its alphabet and ends at
// its first "=", a quantum left incomplete at the end is dropped; quoted-printable keeps an "="
// that starts no escape and joins soft line breaks; uuencode reads from its "begin" line to its
// "end" line. Any other encoding (7bit, 8bit, binary, unknown) is the bytes as they are.

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo::mime {

enum class TransferEncoding { identity, base64, quoted_printable, uuencode };

// The encoding a Content-Transfer-Encoding value names, trimmed, in any letter case.
TransferEncoding transfer_encoding_named(std::string_view value);

class TransferDecoder {
public:
  explicit TransferDecoder(TransferEncoding encoding) : encoding_(encoding) {}

  // Appends to `out` what `in` decodes to, keeping what cannot be decided yet.
  void decode(std::string_view in, std::string& out);
  // Appends what the kept bytes decode to at the end of the content.
  void finish(std::string& out);

private:
  void decode_base64(std::string_view in, std::string& out);
  void decode_quoted_printable(std::string_view in, std::string& out);
  void decode_uuencode(std::string_view in, std::string& out);
  void decode_uuencode_line(std::string_view line, std::string& out);

  TransferEncoding encoding_;
  // Base64: the bits of an incomplete quantum and how many characters they hold; `ended` once
  // the padding was met.
  std::uint32_t bits_ = 0;
  int count_ = 0;
  bool ended_ = false;
  // Quoted-printable: an "=" escape or soft break cut by the end of a piece. Uuencode: the
  // current line.
  std::string kept_;
  // Uuencode: 0 before "begin", 1 inside, 2 after "end".
  int stage_ = 0;
};

} // namespace kalvo::mime
