#pragma once

// One file of the built web interface as the executable carries it: Brotli-compressed bytes and
// the size they expand to. The tables are generated at build time from the interface's build
// output; two paths with identical content point at the same bytes.

#include <cstddef>
#include <span>
#include <string_view>

namespace kalvo::platform {

struct EmbeddedAsset {
  std::string_view path; // under the site root, such as "/index.html"
  std::string_view mime_type;
  std::span<const unsigned char> brotli;
  std::size_t size = 0; // uncompressed
};

} // namespace kalvo::platform
