/*
 * Compares two texts byte by byte with ASCII case folded, and lets length decide when one begins
 * the other.
 */
#include "common/folder_order.h"

#include <algorithm>

#include "common/text.h"

namespace kalvo::common {

bool compare_folder_options(std::string_view a, std::string_view b) {
  const std::size_t common_length = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common_length; ++i) {
    // Plain char may be signed, which would put 0xC3 before "a".
    const auto left = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto right = static_cast<unsigned char>(ascii_lower(b[i]));
    if (left != right)
      return left < right;
  }
  return a.size() < b.size();
}

} // namespace kalvo::common
