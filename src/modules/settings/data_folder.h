#pragma once

// Where the mail client keeps its files, and the user's folders it looks into. Every lookup reads
// the environment afresh, creates nothing and never fails.
//
// The Windows variables (LOCALAPPDATA, USERPROFILE, PROGRAMDATA) win whenever they are set, even
// when empty, so a profile laid out the Windows way keeps its folders; otherwise the XDG base
// directories of the desktop apply.

#include <filesystem>
#include <optional>

namespace kalvo::settings {

// The folder that holds per-user application data: LOCALAPPDATA; else XDG_DATA_HOME (when
// absolute); else $HOME/.local/share; else "." (the current directory).
std::filesystem::path resolve_user_data_base_dir();

// The data folder: the user data base joined with "Kalvo".
std::filesystem::path resolve_app_data_dir();

// The cache database in the data folder, whether or not it exists.
std::filesystem::path resolve_cache_database_path();

// "config.json" and "settings.json" in the data folder, whether or not they exist.
std::filesystem::path resolve_config_path();
std::filesystem::path resolve_settings_path();

// The user's profile folder: USERPROFILE, else HOME (when not empty); absent without either.
std::optional<std::filesystem::path> resolve_user_profile_dir();

// The machine-wide program data folder: PROGRAMDATA, only when it is set.
std::optional<std::filesystem::path> resolve_program_data_dir();

// The user's Downloads folder: USERPROFILE joined with "Downloads"; else XDG_DOWNLOAD_DIR from the
// environment or from user-dirs.dirs in the XDG configuration folder; else $HOME/Downloads;
// absent without any of them.
std::optional<std::filesystem::path> resolve_downloads_dir();

} // namespace kalvo::settings
