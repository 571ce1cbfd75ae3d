// Arbitrary bytes as a message whose parts are taken while it streams by, and as the content of a
// part in each transfer encoding: no crash, the same bytes whatever the pieces it comes in, and
// the memory held within its bounds.

#include "modules/mime/streamed_parts.h"
#include "modules/mime/transfer_decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kalvo;

constexpr std::array<std::string_view, 6> kSections = {"1", "2", "3", "1.1", "1.2", "2.1"};

struct StringSink final : mime::PartSink {
  std::string bytes;
  Result<void> write(std::string_view piece) override {
    bytes.append(piece);
    return {};
  }
};

// The parts taken from `raw` given in pieces of `piece` bytes (0: all at once).
std::vector<std::string> take(std::string_view raw, std::size_t piece) {
  std::array<StringSink, kSections.size()> sinks;
  mime::StreamedParts parts;
  for (std::size_t i = 0; i < kSections.size(); ++i)
    parts.take(std::string(kSections[i]), sinks[i]);
  if (piece == 0)
    piece = raw.size() + 1;
  for (std::size_t from = 0; from < raw.size(); from += piece)
    if (!parts.feed(raw.substr(from, piece)))
      std::abort(); // the sinks never fail
  if (!parts.finish())
    std::abort();
  // Headers of one part, a line being decided and a piece of decoded bytes at most.
  if (parts.largest_held_bytes() > (std::size_t{3} << 20))
    std::abort();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kSections.size(); ++i)
    out.push_back(parts.found(kSections[i]) ? "+" + sinks[i].bytes : "-");
  return out;
}

std::string decode(mime::TransferEncoding encoding, std::string_view in, std::size_t piece) {
  mime::TransferDecoder decoder(encoding);
  std::string out;
  if (piece == 0)
    piece = in.size() + 1;
  for (std::size_t from = 0; from < in.size(); from += piece)
    decoder.decode(in.substr(from, piece), out);
  decoder.finish(out);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 13;
  if (take(raw, 0) != take(raw, piece))
    std::abort();
  for (auto encoding : {mime::TransferEncoding::base64, mime::TransferEncoding::quoted_printable,
                        mime::TransferEncoding::uuencode, mime::TransferEncoding::identity}) {
    const std::string whole = decode(encoding, raw, 0);
    if (decode(encoding, raw, piece) != whole || decode(encoding, raw, 1) != whole)
      std::abort();
  }
  return 0;
}
