/*
 * Undoes a transfer encoding over a stream of pieces: decode() hands each piece to the routine of
 * its encoding, which appends to the caller's string and carries over what the piece leaves
 * undecided. Base64 carries bits, quoted-printable the start of an escape, and uuencode the
 * current line and its place in the content. finish() has to follow the last piece, or a last
 * uuencoded line without a line feed is lost.
 */
#include "modules/mime/transfer_decoder.h"

#include <array>
#include <cstring>

#include "common/text.h"

namespace kalvo::mime {
namespace {

// Both marks lie above 63, the highest rank of a Base64 symbol, so one table lookup tells symbol,
// padding and foreign byte apart.
constexpr std::uint8_t kNotBase64 = 0xFF;
constexpr std::uint8_t kPadding = 0xFE;

constexpr std::array<std::uint8_t, 256> make_base64_ranks() {
  std::array<std::uint8_t, 256> ranks{};
  for (auto& rank : ranks)
    rank = kNotBase64;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    ranks[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  ranks['='] = kPadding;
  return ranks;
}
constexpr std::array<std::uint8_t, 256> kBase64Ranks = make_base64_ranks();

// The mask makes the backquote, 96 - 32 = 64, read as 0 just like a blank; "#" gives 3.
int uu_value(char c) {
  return (static_cast<unsigned char>(c) - 32) & 63;
}

} // namespace

TransferEncoding transfer_encoding_named(std::string_view value) {
  const std::string name = common::ascii_lowercase(common::trim(value));
  if (name == "base64")
    return TransferEncoding::base64;
  if (name == "quoted-printable")
    return TransferEncoding::quoted_printable;
  if (name == "uuencode" || name == "x-uuencode" || name == "x-uue")
    return TransferEncoding::uuencode;
  return TransferEncoding::identity;
}

void TransferDecoder::decode(std::string_view in, std::string& out) {
  switch (encoding_) {
  case TransferEncoding::identity:
    out.append(in);
    return;
  case TransferEncoding::base64:
    decode_base64(in, out);
    return;
  case TransferEncoding::quoted_printable:
    decode_quoted_printable(in, out);
    return;
  case TransferEncoding::uuencode:
    decode_uuencode(in, out);
    return;
  }
}

void TransferDecoder::finish(std::string& out) {
  // An incomplete Base64 quantum and a cut quoted-printable escape are dropped.
  if (encoding_ == TransferEncoding::uuencode && stage_ == 1 && !kept_.empty())
    decode_uuencode_line(kept_, out);
  // ended_ and stage_ are left as they are, so a decoder serves one content and is not ready for
  // another after this.
  kept_.clear();
  bits_ = 0;
  count_ = 0;
}

void TransferDecoder::decode_base64(std::string_view in, std::string& out) {
  if (ended_)
    return;
  out.reserve(out.size() + in.size() / 4 * 3 + 3);
  std::uint32_t bits = bits_;
  int count = count_;
  for (const char c : in) {
    const std::uint8_t rank = kBase64Ranks[static_cast<unsigned char>(c)];
    if (rank == kNotBase64)
      continue;
    // Two symbols hold 12 bits, of which the low 4 are filler: "QQ" gives 0x410, and shifted by 4
    // that is 0x41, "A". Three hold 18 bits with 2 of filler. With none or one there is no whole
    // byte, so nothing is written.
    if (rank == kPadding) {
      // The padding ends the content: what the quantum holds so far is its last bytes.
      if (count == 2) {
        out.push_back(static_cast<char>(bits >> 4));
      } else if (count == 3) {
        out.push_back(static_cast<char>(bits >> 10));
        out.push_back(static_cast<char>(bits >> 2));
      }
      ended_ = true;
      bits_ = 0;
      count_ = 0;
      return;
    }
    bits = (bits << 6) | rank;
    // Four symbols make 24 bits, taken from the top, each cast keeping the low eight: "QUJD" gives
    // 0x414243, "ABC".
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  bits_ = bits;
  count_ = count;
}

namespace {

// Decodes `text` up to an "=" too near its end to be read: where that tail starts.
std::size_t decode_quoted_printable_run(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const void* eq = std::memchr(text.data() + i, '=', text.size() - i);
    const std::size_t at =
        eq ? static_cast<std::size_t>(static_cast<const char*>(eq) - text.data()) : text.size();
    out.append(text.data() + i, at - i);
    i = at;
    if (i == text.size())
      break;
    const std::size_t left = text.size() - i;
    // Tested before the three-byte minimum, because "=" and a line feed are complete with two
    // bytes.
    if (left >= 2 && text[i + 1] == '\n') {
      i += 2; // a soft line break
      continue;
    }
    // The tail handed back is "=" alone or "=" with one byte, so the caller never keeps more than
    // two bytes from here.
    if (left < 3)
      return i;
    if (text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 3;
      continue;
    }
    const int high = common::hex_digit_value(text[i + 1]);
    const int low = common::hex_digit_value(text[i + 2]);
    // A failed escape uses up all three bytes, even if one of them is another "=": "a==41" stays
    // as it is and does not become "a=A".
    if (high >= 0 && low >= 0)
      out.push_back(static_cast<char>(high * 16 + low));
    else
      out.append(text.data() + i, 3); // no escape: the three bytes as they are
    i += 3;
  }
  return text.size();
}

} // namespace

void TransferDecoder::decode_quoted_printable(std::string_view in, std::string& out) {
  if (!kept_.empty()) {
    // The escape cut by the last piece, completed from the head of this one.
    const std::string head = kept_ + std::string(in.substr(0, 2));
    // kept_ starts with "=", and two more bytes always settle it. With "=4" kept and "1="
    // arriving, the run reads "=41" and stops at the new "=": used is 3, so one byte leaves `in`
    // and the "=" is read again below.
    const std::size_t used = decode_quoted_printable_run(head, out);
    if (used < kept_.size()) {
      kept_ = head; // still too short to read: all of `in` is in it
      return;
    }
    in.remove_prefix(used - kept_.size());
    kept_.clear();
  }
  const std::size_t used = decode_quoted_printable_run(in, out);
  kept_.assign(in.substr(used));
}

void TransferDecoder::decode_uuencode_line(std::string_view line, std::string& out) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  if (stage_ == 0) {
    if (line.starts_with("begin "))
      stage_ = 1;
    return;
  }
  if (stage_ != 1)
    return;
  if (line.empty())
    return;
  // Has to come before the length is read, since "e" would pass for a data line of 5 bytes.
  if (line == "end") {
    stage_ = 2;
    return;
  }
  const int length = uu_value(line[0]);
  // A zero-length line closes the content as "end" does, and whatever follows is ignored.
  if (length == 0) {
    stage_ = 2;
    return;
  }
  int written = 0;
  // Four characters give three bytes: in "#86)C" the values 24, 22, 9, 35 make 97, 98, 99, "abc".
  // Characters missing at the end of the line count as 0, as stripped trailing blanks would.
  for (std::size_t i = 1; written < length; i += 4) {
    int v[4];
    for (std::size_t k = 0; k < 4; ++k)
      v[k] = i + k < line.size() ? uu_value(line[i + k]) : 0;
    const char bytes[3] = {static_cast<char>((v[0] << 2) | (v[1] >> 4)),
                           static_cast<char>((v[1] << 4) | (v[2] >> 2)),
                           static_cast<char>((v[2] << 6) | v[3])};
    // The declared length cuts the filler bytes of the last group.
    for (int k = 0; k < 3 && written < length; ++k, ++written)
      out.push_back(bytes[k]);
    // Stops a line that is shorter than its length claims, after at most one group read wholly
    // past its end.
    if (i >= line.size())
      break;
  }
}

void TransferDecoder::decode_uuencode(std::string_view in, std::string& out) {
  constexpr std::size_t kLongestLine = 4096; // far above the 61 characters of a uuencoded line
  while (!in.empty()) {
    const std::size_t end = in.find('\n');
    if (end == std::string_view::npos) {
      // Past the limit the rest of the line is discarded up to its line feed, so input without
      // line feeds cannot make kept_ grow without bound.
      if (kept_.size() < kLongestLine)
        kept_.append(in.substr(0, kLongestLine - kept_.size()));
      return;
    }
    if (kept_.size() < kLongestLine)
      kept_.append(in.substr(0, std::min(end, kLongestLine - kept_.size())));
    // The line feed is left out here, but a CR before it is still in kept_ and is stripped by the
    // line decoder.
    decode_uuencode_line(kept_, out);
    kept_.clear();
    in.remove_prefix(end + 1);
  }
}

} // namespace kalvo::mime
