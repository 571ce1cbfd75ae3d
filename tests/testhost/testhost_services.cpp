/*
 * Wires one set of services for the command layer: most are members of one object, and the
 * AppServices bundle hands them on. Requests the commands make through that bundle pass a host
 * check before they reach curl, while the Google endpoints are built on the base address given in
 * the options. A sign-in opens a URL in the fake browser, whose script plays the user by calling
 * the redirect address.
 */
#include "tests/testhost/testhost_services.h"

#include <chrono>

#include "common/builtin_client.h"
#include "lib/module_contexts.h"
#include "modules/google/query.h"
#include "modules/net/http.h"
#include "modules/net/url.h"
#include "platform/app_context.h"
#include "platform/credential_store.h"

namespace kalvo::testhost {

// Members are initialised in the header's declaration order, not in this list's: storage_ must
// precede services_, which dereferences it, and tls_trust_ must precede http_.
HostServices::HostServices(const HostOptions& options)
    : storage_(settings::make_storage_services()),
      tls_trust_(net::TlsTrust::from_ca_file(options.ca_file)), http_(tls_trust_),
      notifier_(platform::app_identity().product_name, platform::app_identity().identifier,
                notifier_loop_.context()),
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
          .http = loopback_http_,
          .google_endpoints =
              {
                  .authorization = options.google_base + "/o/oauth2/v2/auth",
                  .token = options.google_base + "/token",
                  .gmail_api_base = options.google_base + "/gmail/v1",
              },
          .open_browser = [this](std::string_view url) { return browser_.open(url); },
          .google_sign_in_wait = {},
          .tls_trust = tls_trust_,
          .imap_connector = imap_connector_,
          .notifier = notifier_,
          .installer_launcher = launcher_,
          .process_runner = process_runner_,
          .sync_locks = sync_locks_,
          .rules_hook = rules_hook_,
          .mail_backend = mail_backend_,
          .cancelled_rule_runs = cancelled_rule_runs_,
          .message_locks = message_locks_,
      },
      mail_backend_(lib::sync_context(services_)), rules_hook_(mail_backend_, message_locks_) {}

Result<net::HttpResponse> LoopbackOnlyTransport::send(const net::HttpRequest& request) {
  auto url = net::parse_url(request.url);
  // A URL that does not parse gets the same network error as a foreign host; testing it first
  // keeps url->host from being read without a value.
  if (!url || !net::is_loopback_host(url->host))
    return fail(ErrorKind::network, "Could not resolve host: outside the test machine");
  return inner_.send(request);
}

std::vector<std::string> HostServices::launches() const {
  std::vector<std::string> paths;
  for (const auto& launch : launcher_.launches())
    paths.push_back(launch.installer.string());
  return paths;
}

void HostServices::answer_sign_in(bool consent) {
  // Consent is captured by value, so each script keeps the answer it was set with.
  browser_.set_script([this, consent](const std::string& url) {
    // Without a '?', find gives npos, and adding 1 wraps to 0, so the whole URL is read as the
    // query.
    const auto pairs = google::collect_query_pairs(url.substr(url.find('?') + 1));
    const std::string redirect = google::get_query_param(pairs, "redirect_uri").value_or("");
    const std::string state = google::get_query_param(pairs, "state").value_or("");
    net::HttpRequest request = net::http_get(
        redirect + (consent ? "?code=code-1&state=" : "?error=access_denied&state=") + state);
    request.allow_loopback_http = true;
    // Bounds the wait for a listener that never answers; the result is dropped, so a failed
    // redirect goes unreported here.
    request.time_limit = std::chrono::seconds(10);
    (void)http_.send(request);
  });
}

} // namespace kalvo::testhost
