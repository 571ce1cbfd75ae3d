#pragma once

// For tests and benchmarks: a temporary data folder and the settings context over it. The
// context's environment sets only LOCALAPPDATA, to the folder; secrets go to an in-memory
// credential store; the storage is `Storage`. The build's OAuth client is "built-in-id" with
// "built-in-secret" unless another is handed in. The process environment is never read or
// changed.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/builtin_client.h"
#include "modules/settings/context.h"
#include "modules/settings/data_folder.h"
#include "modules/settings/storage_services.h"
#include "platform/credential_store_memory.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace kalvo::settings::testing {

// The real storage: the cache database and the rule store in the data folder.
using RealStorage = std::unique_ptr<StorageServices>;

inline common::BuiltinOAuthClient test_builtin_client() {
  return {"built-in-id", "built-in-secret"};
}

// `settings` refers to the members before it: the object is neither copied nor moved.
template <class Storage> struct BasicTempSettings {
  explicit BasicTempSettings(common::BuiltinOAuthClient builtin_client = test_builtin_client())
      : settings{
            .credentials = credentials,
            .environment = environment,
            .builtin_google_client = std::move(builtin_client),
            .storage = services_of(storage),
            .before_rename = {},
        } {}
  BasicTempSettings(const BasicTempSettings&) = delete;
  BasicTempSettings& operator=(const BasicTempSettings&) = delete;

  // The cache database of the data folder.
  std::string db() const { return resolve_cache_database_path(environment).string(); }

  test_support::TempDir profile;
  test_support::MapEnvironment environment{{{"LOCALAPPDATA", profile.path().string()}}};
  platform::MemoryCredentialStore credentials;
  Storage storage = new_storage();
  Context settings;

private:
  static Storage new_storage() {
    if constexpr (std::is_same_v<Storage, RealStorage>)
      return make_storage_services();
    else
      return Storage{};
  }
  static StorageServices& services_of(RealStorage& real) { return *real; }
  static StorageServices& services_of(StorageServices& fake) { return fake; }
};

// Over the real storage.
using TempSettings = BasicTempSettings<RealStorage>;

} // namespace kalvo::settings::testing
