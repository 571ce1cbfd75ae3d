/*
 * Looks for a GPU render node and, without one, sets WebKit's CPU painting variable.
 */
#include "platform/web_rendering.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kalvo::platform {

namespace {
constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  // A missing or unreadable folder sets `error` instead of throwing, and so counts as having no
  // render node.
  for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (std::string_view(entry->path().filename().c_str()).starts_with("renderD"))
      return true;
  }
  return false;
}

void choose_web_rendering() {
  if (!has_render_node("/dev/dri"))
    setenv(kCpuRendering, "1", /*overwrite=*/0);
}

} // namespace kalvo::platform
