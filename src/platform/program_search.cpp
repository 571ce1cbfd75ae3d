/*
 * Tries the folders of a search path in order and returns the first match as a full path.
 */
#include "platform/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kalvo::platform {

std::optional<std::string> find_on_path(std::string_view name, std::string_view search_path) {
  while (!search_path.empty()) {
    const std::size_t colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    // "/a:/b" leaves "/b"; without a colon nothing is left, which ends the loop.
    search_path.remove_prefix(colon == std::string_view::npos ? search_path.size() : colon + 1);
    if (folder.empty() || folder.front() != '/')
      continue;
    std::string candidate(folder);
    if (candidate.back() != '/')
      candidate += '/';
    candidate += name;
    struct stat info {};
    // Folders usually carry execute permission too, hence the regular-file test.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

} // namespace kalvo::platform
