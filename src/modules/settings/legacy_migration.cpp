/*
 * Brings the data of older editions into the data folder once. The migration creates the data
 * folder, stops if the marker is there, and otherwise takes the user's legacy folder and then the
 * machine-wide one: plain files first, then the database through the storage service. The marker
 * is written last. Because existing files are kept, the order of the folders decides whose copy
 * wins, and a run that failed part-way can be repeated over its own results.
 */
#include "modules/settings/legacy_migration.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <system_error>

#include "common/build_settings.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/file_store.h"
#include "modules/settings/storage_services.h"

namespace kalvo::settings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyFolderName = "VeltoMail";

// Never copied as files at any depth. The legacy database is brought over by the database step
// instead, as a consistent copy. Its journal files must not travel either: beside a database
// they do not belong to, SQLite would replay them into it and corrupt it.
constexpr std::array<std::string_view, 5> kNeverCopied = {
    "cache.sqlite",         "cache.sqlite-wal", "cache.sqlite-shm",
    "cache.sqlite-journal", kLegacyMarkerName,
};

// The whole name has to match, case included: "cache.sqlite-wal" is held back, while
// "cache.sqlite.bak" is copied.
bool is_never_copied(const fs::path& name) {
  const std::string text = name.string();
  for (const auto never : kNeverCopied) {
    if (text == never)
      return true;
  }
  return false;
}

// Callers pass the folder being listed, so that is the path the message names.
std::string item_error(const fs::path& source, const std::error_code& error) {
  return fmt::format("Não foi possível ler um item da pasta legada {}: {}", source.string(),
                     detail::os_error_text(error));
}

} // namespace

std::vector<fs::path> list_legacy_storage_folders(const common::Environment& environment) {
  std::vector<fs::path> folders{resolve_user_data_base_dir(environment) / kLegacyFolderName};
  if (auto program_data = resolve_program_data_dir(environment)) {
    fs::path machine = *program_data / kLegacyFolderName;
    // Compares the paths as written, without asking the disk. With LOCALAPPDATA "/l" and
    // PROGRAMDATA "/l/" both joins give "/l/VeltoMail", and one entry is returned.
    if (machine != folders.front())
      folders.push_back(std::move(machine));
  }
  return folders;
}

std::string format_legacy_copy_error(const fs::path& source, const fs::path& target,
                                     const std::string& error) {
  return fmt::format("Não foi possível migrar {} para {}: {}", source.string(), target.string(),
                     error);
}

std::string format_legacy_database_error(const fs::path& target, const std::string& error) {
  return fmt::format("O Kalvo não conseguiu migrar o banco SQLite legado para {}: {}",
                     target.string(), error);
}

Result<void> copy_legacy_folder(const fs::path& source, const fs::path& target) {
  // The recursion comes through here too, so an empty legacy subfolder still gets its counterpart.
  if (auto created = detail::create_private_dirs(target); !created)
    return fail(fmt::format("Não foi possível criar a pasta de migração {}: {}", target.string(),
                            created.error()));
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error)
    return fail(fmt::format("Não foi possível ler a pasta legada {}: {}", source.string(),
                            detail::os_error_text(error)));

  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error)
      return fail(item_error(source, error));
    const fs::directory_entry& entry = *it;
    const fs::path name = entry.path().filename();
    if (is_never_copied(name))
      continue;
    // Judged on the entry itself, without following a link.
    const fs::file_status status = entry.symlink_status(error);
    if (error)
      return fail(item_error(source, error));
    // Following links could bring in data from outside the legacy folder, or loop for ever on a
    // link to a parent.
    if (fs::is_symlink(status))
      continue;
    const fs::path destination = target / name;
    if (fs::is_directory(status)) {
      KALVO_CHECK(copy_legacy_folder(entry.path(), destination));
      continue;
    }
    // Pipes, sockets and devices are no data of ours, and copying one could block for ever.
    if (!fs::is_regular_file(status))
      continue;
    // A dangling link at the destination also counts as existing, so it is left alone.
    if (detail::path_exists(destination))
      continue; // nothing is ever overwritten
    // With copy_options::none an existing destination is an error, so a file that appears after
    // the check above is still not overwritten.
    if (!fs::copy_file(entry.path(), destination, fs::copy_options::none, error))
      return fail(
          format_legacy_copy_error(entry.path(), destination, detail::os_error_text(error)));
    // The data folder keeps its files to the owner, whatever the old edition allowed.
    fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, error);
  }
  // A failed increment turns the iterator into the end iterator, which simply stops the loop.
  // Without this test a folder read half-way would pass as fully copied.
  if (error)
    return fail(item_error(source, error));
  return {};
}

Result<void> migrate_legacy_storage(const Context& context, const fs::path& data_dir) {
  const auto legacy_folders = list_legacy_storage_folders(context.environment);
  if (auto created = detail::create_private_dirs(data_dir); !created)
    return fail(fmt::format("O Kalvo não conseguiu preparar a pasta de dados {}: {}",
                            data_dir.string(), created.error()));
  const fs::path marker = data_dir / kLegacyMarkerName;
  if (detail::path_exists(marker))
    return {};

  for (const auto& legacy : legacy_folders) {
    std::error_code error;
    // is_directory follows links, so a legacy folder that is itself a link is entered, unlike the
    // links found inside one. A missing folder gives false and is passed over.
    if (legacy == data_dir || !fs::is_directory(legacy, error))
      continue;
    KALVO_CHECK(copy_legacy_folder(legacy, data_dir));
    const fs::path legacy_database = legacy / "cache.sqlite";
    const fs::path database = data_dir / "cache.sqlite";
    // When both legacy folders hold a database, the user's is in place by the time the
    // machine-wide one is reached, so the second is not copied. A database the data folder already
    // had stays for the same reason.
    if (fs::is_regular_file(legacy_database, error) && !detail::path_exists(database)) {
      auto copied =
          context.storage.copy_cache_database(legacy_database.string(), database.string());
      if (!copied)
        return fail(format_legacy_database_error(database, copied.error()));
    }
  }

  // Comes after all the copying, so an earlier return leaves no marker and the next run goes
  // through the folders again. The text is the version and a newline, but the check above looks
  // only at whether the file exists.
  if (auto written = detail::replace_file_atomically(
          marker, std::string(common::kAppVersion) + "\n", context.before_rename);
      !written)
    return fail(fmt::format("O Kalvo migrou os dados, mas não conseguiu registrar a conclusão em "
                            "{}: {}",
                            marker.string(), written.error()));
  return {};
}

} // namespace kalvo::settings
