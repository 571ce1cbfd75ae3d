/*
 * Builds the services the running application works with and gathers them in one record, from
 * which the modules' contexts are made. The parts build on one another: the system's trusted roots
 * go into the HTTP client, and the mail backend is made from the record itself.
 */
#include "lib/system_services.h"

#include "common/builtin_client.h"
#include "lib/module_contexts.h"
#include "platform/app_context.h"
#include "platform/credential_store.h"
#include "platform/external_uri.h"

namespace kalvo::lib {

// Members are initialised in the order the class declares them, whatever the order of this list.
// storage_ and tls_trust_ must be ready before http_ and services_ read them, and mail_backend_
// before rules_hook_. services_ names both of those before they are built, so nothing may call
// them through it until the constructor has finished.
SystemServices::SystemServices()
    : storage_(settings::make_storage_services()), tls_trust_(net::TlsTrust::from_system()),
      http_(tls_trust_),
      notifier_(platform::app_identity().product_name, platform::app_identity().identifier),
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
          .http = http_,
          .google_endpoints = {},
          .open_browser = [](std::string_view url) { return platform::open_in_browser(url); },
          .google_sign_in_wait = {},
          .tls_trust = tls_trust_,
          .imap_connector = imap_connector_,
          .notifier = notifier_,
          .installer_launcher = installer_launcher_,
          .process_runner = process_runner_,
          .sync_locks = sync_locks_,
          .rules_hook = rules_hook_,
          .mail_backend = mail_backend_,
          .cancelled_rule_runs = cancelled_rule_runs_,
          .message_locks = message_locks_,
      },
      mail_backend_(sync_context(services_)), rules_hook_(mail_backend_, message_locks_) {}

} // namespace kalvo::lib
