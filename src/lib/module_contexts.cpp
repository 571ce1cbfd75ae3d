/*
 * Narrows the one AppServices into the context each module asks for. The functions keep no state
 * and call nothing but each other: the sync worker's context wraps the sync context, which wraps
 * the Google one, so a change to the innermost reaches every context built around it.
 */
#include "lib/module_contexts.h"

namespace kalvo::lib {

google::Context google_context(const AppServices& services) {
  return {
      .settings = services.settings,
      .clock = services.clock,
      .http = services.http,
      .endpoints = services.google_endpoints,
      .open_browser = services.open_browser,
      .sign_in_wait = services.google_sign_in_wait,
  };
}

sync::Context sync_context(const AppServices& services) {
  return {.google = google_context(services),
          .tls_trust = services.tls_trust,
          .imap_connector = &services.imap_connector};
}

update::Context update_context(const AppServices& services) {
  return {
      .settings = services.settings,
      .clock = services.clock,
      .http = services.http,
      .launcher = services.installer_launcher,
  };
}

sync::WorkerContext sync_worker_context(const AppServices& services) {
  return {.session = sync_context(services),
          .locks = services.sync_locks,
          .rules_hook = services.rules_hook};
}

rule_actions::RuleRunContext rule_run_context(const AppServices& services) {
  return {.settings = services.settings,
          .clock = services.clock,
          .backend = services.mail_backend,
          .cancelled_runs = services.cancelled_rule_runs,
          .application_locks = services.message_locks};
}

} // namespace kalvo::lib
