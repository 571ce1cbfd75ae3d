#include "platform/page_downloads.h"

#include <system_error>

#include <fmt/format.h>

#include "common/unique_file.h"

namespace kalvo::platform {

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested_name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(ErrorKind::storage, fmt::format("{}: {}", folder.string(), error.message()));
  // The name comes from the page: only its folder-entry form is used, never a path.
  KALVO_TRY(common::CreatedFile file,
            common::create_unique_file(
                folder, suggested_name, [](std::string_view name) { return std::string(name); },
                "download"));
  return std::move(file.path);
}

} // namespace kalvo::platform
