#pragma once

// Where the window puts a file the page downloads: into the user's Downloads folder, made when it
// is missing, under the page's own name or the next free numbered one ("kalvo-rules.json", then
// "kalvo-rules-2.json", ...). Nothing that exists is replaced and nobody is asked.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kalvo::platform {

// Creates the empty file the download is then written into, so two downloads in a row never get
// the same name. The name is the page's, made one safe folder entry ("download" when nothing is
// left of it). Fails with the folder's or the file's I/O error.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested_name);

} // namespace kalvo::platform
