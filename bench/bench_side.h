#pragma once

// What the Kalvo side of the benchmarks against real servers shares: a prepared temporary data
// folder with the real storage and no built-in Google client, a clock that runs, no Google (no
// endpoints, a browser opener that opens nothing), the test CA as the only root, and the real HTTP
// transport trusting it.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "modules/auth/vault.h"
#include "modules/google/context.h"
#include "modules/net/curl_transport.h"
#include "modules/net/tls_trust.h"
#include "modules/settings/config_store.h"
#include "modules/settings/storage.h"
#include "modules/settings/temp_settings.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"
#include "tests/support/test_ca.h"

namespace kalvo::bench {

// A failure ends the benchmark with its text.
template <class R> void check(const R& result) {
  if (!result)
    throw std::runtime_error(result.error());
}

struct BenchSide : settings::testing::TempSettings {
  BenchSide() : settings::testing::TempSettings({"", ""}) {
    check(settings::prepare_app_storage(settings));
  }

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
