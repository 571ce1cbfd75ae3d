#include "lib/system_services.h"

#include "common/builtin_client.h"
#include "platform/credential_store.h"

namespace kalvo::lib {

SystemServices::SystemServices()
    : storage_(settings::make_storage_services()),
      services_{
          .settings =
              settings::Context{
                  .credentials = platform::system_credential_store(),
                  .environment = environment_,
                  .builtin_google_client = common::builtin_google_client(),
                  .storage = *storage_,
                  .before_rename = {},
              },
          .clock = clock_,
      } {}

} // namespace kalvo::lib
