#pragma once

// What the Kalvo side of the benchmarks against real servers shares: the benchmarks' data folder
// (data_folder.h), a clock that runs, no Google (no endpoints, a browser opener that opens
// nothing), the test CA as the only root, the real HTTP transport trusting it, and the account of
// a local Dovecot user.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "data_folder.h"
#include "modules/auth/vault.h"
#include "modules/google/context.h"
#include "modules/net/curl_transport.h"
#include "modules/net/tls_trust.h"
#include "modules/settings/config_store.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"

namespace kalvo::bench {

// The account "bench" of `user` on the Dovecot listening on `port` over TLS, its password under
// the secret reference that BenchSide::save_account stores it at.
inline records::MailAccount dovecot_account(int port, const test_support::DovecotUser& user) {
  records::MailAccount account;
  account.id = "bench";
  account.email = "ana@example.com";
  account.enabled = true;
  account.imap = {.host = "localhost",
                  .port = static_cast<std::uint16_t>(port),
                  .security = "sslTls",
                  .username = user.name};
  account.auth.method = "password";
  account.auth.secretRef = "account:bench:mail-secret";
  return account;
}

struct BenchSide : DataFolder {
  // Saves the document with `account` alone and `rules`, the account's secret `password` in the
  // credential store.
  void save_account(const records::MailAccount& account, const std::string& password,
                    std::vector<records::MailRule> rules = {}) {
    auto config = settings::load_app_config(settings);
    check(config);
    check(auth::write_vault_secret(credentials, *account.auth.secretRef, password));
    config->accounts = {account};
    config->rules = std::move(rules);
    check(settings::save_app_config(settings, *config));
  }

  sync::Context session() {
    return {.google = {.settings = settings,
                       .clock = clock,
                       .http = http,
                       .endpoints = endpoints,
                       .open_browser = open_browser},
            .tls_trust = trust};
  }

  common::SystemClock clock;
  google::GoogleEndpoints endpoints{};
  google::BrowserOpener open_browser = [](std::string_view) -> Result<void> { return {}; };
  net::TlsTrust trust =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  net::CurlHttpTransport http{trust};
};

} // namespace kalvo::bench
