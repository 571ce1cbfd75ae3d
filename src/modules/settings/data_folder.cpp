/*
 * Works out folder paths from environment variables, without creating a folder. The data paths
 * build on one another: the base folder, then "Kalvo" inside it, then the file name. The Downloads
 * lookup goes through several sources in turn, and the user-dirs.dirs parser serves it alone. A
 * source that gives nothing usable yields nullopt, which sends the caller on to the next one.
 */
#include "modules/settings/data_folder.h"

#include <fstream>
#include <string>
#include <string_view>

namespace kalvo::settings {

namespace fs = std::filesystem;

namespace {

// The XDG variables count only when they hold an absolute path; an empty or relative value is
// ignored as if unset.
std::optional<fs::path> read_xdg_env(const common::Environment& environment, const char* name) {
  auto value = environment.get(name);
  if (!value || value->empty() || value->front() != '/')
    return std::nullopt;
  return fs::path(*value);
}

// An empty HOME counts as unset, but a relative one is accepted, unlike the XDG variables.
std::optional<fs::path> home_dir(const common::Environment& environment) {
  auto value = environment.get("HOME");
  if (!value || value->empty())
    return std::nullopt;
  return fs::path(*value);
}

bool is_blank_char(char c) {
  return c == ' ' || c == '\t';
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank_char(text.front()))
    text.remove_prefix(1);
}

// One line of user-dirs.dirs, written by the desktop's xdg-user-dirs tool in the form
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"   or   XDG_DOWNLOAD_DIR="/absolute/path"
// with backslash escapes inside the quotes. Anything else is not a download folder entry.
std::optional<fs::path> parse_download_dir_line(std::string_view line,
                                                const std::optional<fs::path>& home) {
  skip_blanks(line);
  constexpr std::string_view name = "XDG_DOWNLOAD_DIR";
  if (!line.starts_with(name))
    return std::nullopt;
  line.remove_prefix(name.size());
  skip_blanks(line);
  // This also turns away longer names that merely start the same, such as XDG_DOWNLOAD_DIRS.
  if (!line.starts_with('='))
    return std::nullopt;
  line.remove_prefix(1);
  skip_blanks(line);
  if (!line.starts_with('"'))
    return std::nullopt;
  line.remove_prefix(1);

  bool under_home = false;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    // The variable name has to end here: $HOME/x and a bare $HOME pass, while $HOMEWARD/x is
    // refused.
    if (!line.starts_with('/') && !line.starts_with('"'))
      return std::nullopt;
    under_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The character after a backslash is taken literally, so an escaped quote does not close the
    // value. A backslash that ends the line has nothing to escape and is kept, but such a line is
    // unclosed and is refused below.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      // Whatever follows the closing quote is ignored.
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed)
    return std::nullopt;
  // Trailing slashes go, so /srv/dl/ becomes /srv/dl. The size test keeps the root folder "/" from
  // becoming empty.
  while (value.size() > 1 && value.back() == '/')
    value.pop_back();

  if (!under_home)
    return fs::path(value);
  if (!home)
    return std::nullopt;
  // Joining with an absolute path would discard the home folder, so "/Downloads" is first cut to
  // "Downloads". For $HOME or $HOME/ nothing remains, and the home folder itself is the answer.
  while (!value.empty() && value.front() == '/')
    value.erase(0, 1);
  return value.empty() ? *home : *home / value;
}

std::optional<fs::path> read_user_dirs_download(const fs::path& file,
                                                const std::optional<fs::path>& home) {
  // A file that cannot be opened needs no check: the first getline fails and the result stays
  // empty.
  std::ifstream in(file);
  std::optional<fs::path> found;
  std::string line;
  // As with the desktop's own readers, the last entry in the file wins.
  while (std::getline(in, line)) {
    // A line that does not parse leaves an earlier entry in force.
    if (auto dir = parse_download_dir_line(line, home))
      found = std::move(dir);
  }
  return found;
}

} // namespace

fs::path resolve_user_data_base_dir(const common::Environment& environment) {
  // Tested for presence, not content: an empty value gives an empty base, and the data folder
  // becomes the relative path "Kalvo".
  if (auto local = environment.get("LOCALAPPDATA"))
    return fs::path(*local);
  if (auto data_home = read_xdg_env(environment, "XDG_DATA_HOME"))
    return *data_home;
  if (auto home = home_dir(environment))
    return *home / ".local" / "share";
  return fs::path(".");
}

fs::path resolve_app_data_dir(const common::Environment& environment) {
  return resolve_user_data_base_dir(environment) / "Kalvo";
}

fs::path resolve_cache_database_path(const common::Environment& environment) {
  return resolve_app_data_dir(environment) / "cache.sqlite";
}

fs::path resolve_config_path(const common::Environment& environment) {
  return resolve_app_data_dir(environment) / "config.json";
}

fs::path resolve_settings_path(const common::Environment& environment) {
  return resolve_app_data_dir(environment) / "settings.json";
}

std::optional<fs::path> resolve_user_profile_dir(const common::Environment& environment) {
  if (auto profile = environment.get("USERPROFILE"))
    return fs::path(*profile);
  return home_dir(environment);
}

std::optional<fs::path> resolve_program_data_dir(const common::Environment& environment) {
  if (auto program_data = environment.get("PROGRAMDATA"))
    return fs::path(*program_data);
  return std::nullopt;
}

std::optional<fs::path> resolve_downloads_dir(const common::Environment& environment) {
  if (auto profile = environment.get("USERPROFILE"))
    return fs::path(*profile) / "Downloads";
  if (auto downloads = read_xdg_env(environment, "XDG_DOWNLOAD_DIR"))
    return downloads;
  const auto home = home_dir(environment);
  std::optional<fs::path> config = read_xdg_env(environment, "XDG_CONFIG_HOME");
  // $HOME/.config stands in only when XDG_CONFIG_HOME is unset, empty or relative. When that
  // variable counts but its folder has no usable entry, the file under HOME is not tried.
  if (!config && home)
    config = *home / ".config";
  if (config) {
    if (auto downloads = read_user_dirs_download(*config / "user-dirs.dirs", home))
      return downloads;
  }
  if (home)
    return *home / "Downloads";
  return std::nullopt;
}

} // namespace kalvo::settings
