#pragma once

// One process per data folder: an advisory lock (flock) on ".instance.lock" in the folder, held
// for the life of the process that took it. The kernel lets it go when that process ends, however
// it ends, so a crashed or killed instance never blocks the next start.

#include "common/result.h"
#include "common/unique_fd.h"

#include <filesystem>

namespace kalvo::lib {

// Takes the lock of `folder`, creating the folder (0700) and the lock file (0600) when missing;
// the returned descriptor holds it and is not handed to started programs. Fails, having changed
// nothing, when another process holds it: "outro Kalvo já está aberto com a pasta de dados
// {folder}; feche-o antes de abrir o Kalvo de novo". When the folder or the file cannot be had at
// all, answers an empty descriptor: the storage preparation that follows reports that failure in
// its own words.
Result<common::UniqueFd> lock_data_folder(const std::filesystem::path& folder);

} // namespace kalvo::lib
