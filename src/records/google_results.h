/*
 * Defines the plain structs that carry command results and the field tables from which their JSON
 * is written. A command fills a struct, and the writer generated for it walks the matching Record
 * specialization, so a member missing from that table would not reach the output. Member names and
 * JSON keys are the same text, but they are spelled separately and have to be changed together.
 */
#pragma once

// The results of the Google sign-in commands. "expiresAt" is a Unix time in whole seconds (UTC).

#include <cstdint>
#include <optional>
#include <string>

#include "records/config_records.h"
#include "records/record.h"

namespace kalvo::records {

// The result of `google_oauth_environment_status`.
struct GoogleOAuthEnvironmentStatus {
  bool clientIdConfigured = false;
  bool clientSecretConfigured = false;
  std::string scope;
  std::string detail;
  friend bool operator==(const GoogleOAuthEnvironmentStatus&,
                         const GoogleOAuthEnvironmentStatus&) = default;
};

// The result of `connect_google_account` and `complete_google_oauth`.
struct GoogleConnectResult {
  std::string accountId;
  // A reference such as `account:acc:google-oauth` in the tests, not the token itself.
  std::string secretRef;
  std::int64_t expiresAt = 0;
  // Written as a nested object in the same form as the configuration has on its own, through the
  // record included from config_records.h.
  AppConfig config;
  std::string message;
  friend bool operator==(const GoogleConnectResult&, const GoogleConnectResult&) = default;
};

// The result of `test_google_account`.
struct GoogleAccountTestResult {
  std::string accountId;
  std::string email;
  // Separate flags that both start out false, so a result on which only the texts are set reports
  // neither a connection nor a success.
  bool connected = false;
  bool ok = false;
  std::string detail;
  // An empty total is written as null with its key kept, which lets a reader tell "not known" from
  // a count of 0.
  std::optional<std::uint64_t> messagesTotal;
  std::optional<std::uint64_t> threadsTotal;
  std::optional<std::uint64_t> labelsCount;
  // Optional here, unlike in GoogleConnectResult, where an expiry that was not set is written as
  // 0.
  std::optional<std::int64_t> expiresAt;
  friend bool operator==(const GoogleAccountTestResult&, const GoogleAccountTestResult&) = default;
};

// The result of `build_google_oauth_url`.
struct GoogleOAuthUrlResult {
  std::string authUrl;
  std::string state;
  std::string redirectUri;
  // Text, unlike the integer `expiresAt` of the other results; the tests use a timestamp with
  // milliseconds and the offset `+00:00`.
  std::string createdAt;
  friend bool operator==(const GoogleOAuthUrlResult&, const GoogleOAuthUrlResult&) = default;
};

// Results are only written: their fields are marked `defaulted` because presence matters only to
// readers.
template <> struct Record<GoogleOAuthEnvironmentStatus> {
  static constexpr std::string_view name = "GoogleOAuthEnvironmentStatus";
  // Keys are written in the order listed here. The tests compare whole texts, so reordering
  // entries changes the expected output even if the struct stays the same.
  static constexpr auto fields = Fields{
      defaulted("clientIdConfigured", &GoogleOAuthEnvironmentStatus::clientIdConfigured),
      defaulted("clientSecretConfigured", &GoogleOAuthEnvironmentStatus::clientSecretConfigured),
      defaulted("scope", &GoogleOAuthEnvironmentStatus::scope),
      defaulted("detail", &GoogleOAuthEnvironmentStatus::detail),
  };
};

template <> struct Record<GoogleConnectResult> {
  static constexpr std::string_view name = "GoogleConnectResult";
  static constexpr auto fields = Fields{
      defaulted("accountId", &GoogleConnectResult::accountId),
      defaulted("secretRef", &GoogleConnectResult::secretRef),
      defaulted("expiresAt", &GoogleConnectResult::expiresAt),
      defaulted("config", &GoogleConnectResult::config),
      defaulted("message", &GoogleConnectResult::message),
  };
};

template <> struct Record<GoogleAccountTestResult> {
  static constexpr std::string_view name = "GoogleAccountTestResult";
  static constexpr auto fields = Fields{
      defaulted("accountId", &GoogleAccountTestResult::accountId),
      defaulted("email", &GoogleAccountTestResult::email),
      defaulted("connected", &GoogleAccountTestResult::connected),
      defaulted("ok", &GoogleAccountTestResult::ok),
      defaulted("detail", &GoogleAccountTestResult::detail),
      defaulted("messagesTotal", &GoogleAccountTestResult::messagesTotal),
      defaulted("threadsTotal", &GoogleAccountTestResult::threadsTotal),
      defaulted("labelsCount", &GoogleAccountTestResult::labelsCount),
      defaulted("expiresAt", &GoogleAccountTestResult::expiresAt),
  };
};

template <> struct Record<GoogleOAuthUrlResult> {
  static constexpr std::string_view name = "GoogleOAuthUrlResult";
  static constexpr auto fields = Fields{
      defaulted("authUrl", &GoogleOAuthUrlResult::authUrl),
      defaulted("state", &GoogleOAuthUrlResult::state),
      defaulted("redirectUri", &GoogleOAuthUrlResult::redirectUri),
      defaulted("createdAt", &GoogleOAuthUrlResult::createdAt),
  };
};

// write_google_oauth_environment_status
KALVO_RESULT_WRITERS(google_oauth_environment_status, GoogleOAuthEnvironmentStatus);
// write_google_connect_result
KALVO_RESULT_WRITERS(google_connect_result, GoogleConnectResult);
// write_google_account_test_result
KALVO_RESULT_WRITERS(google_account_test_result, GoogleAccountTestResult);
// write_google_oauth_url_result
KALVO_RESULT_WRITERS(google_oauth_url_result, GoogleOAuthUrlResult);

} // namespace kalvo::records
