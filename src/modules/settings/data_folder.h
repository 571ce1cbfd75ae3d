#pragma once

// Where the mail client keeps its files, and the user's folders it looks into. Every lookup reads
// the given environment afresh (the context's, Context::environment), creates nothing and never
// fails.
//
// The Windows variables (LOCALAPPDATA, USERPROFILE, PROGRAMDATA) win whenever they are set, even
// when empty, so a profile laid out the Windows way keeps its folders; otherwise the XDG base
// directories of the desktop apply.

#include <filesystem>
#include <optional>

#include "common/environment.h"

namespace kalvo::settings {

// The folder that holds per-user application data: LOCALAPPDATA; else XDG_DATA_HOME (when
// absolute); else $HOME/.local/share; else "." (the current directory).
std::filesystem::path resolve_user_data_base_dir(const common::Environment& environment);

// The data folder: the user data base joined with "Kalvo".
std::filesystem::path resolve_app_data_dir(const common::Environment& environment);

// The cache database in the data folder, whether or not it exists.
std::filesystem::path resolve_cache_database_path(const common::Environment& environment);

// "config.json" and "settings.json" in the data folder, whether or not they exist.
std::filesystem::path resolve_config_path(const common::Environment& environment);
std::filesystem::path resolve_settings_path(const common::Environment& environment);

// The user's profile folder: USERPROFILE, else HOME (when not empty); absent without either.
std::optional<std::filesystem::path>
resolve_user_profile_dir(const common::Environment& environment);

// The machine-wide program data folder: PROGRAMDATA, only when it is set.
std::optional<std::filesystem::path>
resolve_program_data_dir(const common::Environment& environment);

// The user's Downloads folder: USERPROFILE joined with "Downloads"; else XDG_DOWNLOAD_DIR from the
// environment or from user-dirs.dirs in the XDG configuration folder; else $HOME/Downloads;
// absent without any of them.
std::optional<std::filesystem::path> resolve_downloads_dir(const common::Environment& environment);

} // namespace kalvo::settings
