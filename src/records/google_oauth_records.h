#pragma once

// What the Google sign-in exchanges with Google and keeps afterwards: the token endpoint's success
// and error bodies, the token record of a Google account in the credential store, the Gmail
// profile as the sign-in reads it, and the client-secret file of a desktop OAuth client. The keys
// are Google's own (snake_case in the OAuth bodies and the file, camelCase in the Gmail body);
// GoogleOAuthSecret is the system's own record.

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "records/record.h"

namespace kalvo::records {

struct GoogleTokenResponse {
  std::string access_token;
  std::int64_t expires_in = 0;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
  friend bool operator==(const GoogleTokenResponse&, const GoogleTokenResponse&) = default;
};

struct GoogleTokenError {
  std::string error;
  std::optional<std::string> error_description;
  friend bool operator==(const GoogleTokenError&, const GoogleTokenError&) = default;
};

// The value of a Google account's credential-store entry, compact JSON.
struct GoogleOAuthSecret {
  std::string clientId;
  std::string clientSecret;
  std::string refreshToken;
  std::string accessToken;
  std::int64_t expiresAt = 0; // Unix time in seconds, UTC
  std::string scope;
  std::string tokenType;
  friend bool operator==(const GoogleOAuthSecret&, const GoogleOAuthSecret&) = default;
};

struct GmailProfileResponse {
  std::string emailAddress;
  std::optional<std::uint64_t> messagesTotal;
  std::optional<std::uint64_t> threadsTotal;
  friend bool operator==(const GmailProfileResponse&, const GmailProfileResponse&) = default;
};

struct GoogleInstalledClientSecret {
  std::string client_id;
  std::string client_secret;
  friend bool operator==(const GoogleInstalledClientSecret&,
                         const GoogleInstalledClientSecret&) = default;
};

struct GoogleClientSecretFile {
  std::optional<GoogleInstalledClientSecret> installed;
  friend bool operator==(const GoogleClientSecretFile&, const GoogleClientSecretFile&) = default;
};

template <> struct Record<GoogleTokenResponse> {
  static constexpr std::string_view name = "GoogleTokenResponse";
  static constexpr bool holds_secrets = true;
  static constexpr auto fields = Fields{
      required("access_token", &GoogleTokenResponse::access_token),
      defaulted("expires_in", &GoogleTokenResponse::expires_in),
      defaulted("refresh_token", &GoogleTokenResponse::refresh_token),
      defaulted("scope", &GoogleTokenResponse::scope),
      defaulted("token_type", &GoogleTokenResponse::token_type),
  };
};

template <> struct Record<GoogleTokenError> {
  static constexpr std::string_view name = "GoogleTokenError";
  static constexpr auto fields = Fields{
      required("error", &GoogleTokenError::error),
      defaulted("error_description", &GoogleTokenError::error_description),
  };
};

// A default replaces only a missing key: null in "clientSecret", "scope" or "tokenType" is a
// type error.
template <> struct Record<GoogleOAuthSecret> {
  static constexpr std::string_view name = "GoogleOAuthSecret";
  static constexpr bool holds_secrets = true;
  static constexpr auto fields = Fields{
      required("clientId", &GoogleOAuthSecret::clientId),
      defaulted("clientSecret", &GoogleOAuthSecret::clientSecret),
      required("refreshToken", &GoogleOAuthSecret::refreshToken),
      required("accessToken", &GoogleOAuthSecret::accessToken),
      required("expiresAt", &GoogleOAuthSecret::expiresAt),
      defaulted("scope", &GoogleOAuthSecret::scope),
      defaulted("tokenType", &GoogleOAuthSecret::tokenType),
  };
};

template <> struct Record<GmailProfileResponse> {
  static constexpr std::string_view name = "GmailProfileResponse";
  static constexpr auto fields = Fields{
      required("emailAddress", &GmailProfileResponse::emailAddress),
      defaulted("messagesTotal", &GmailProfileResponse::messagesTotal),
      defaulted("threadsTotal", &GmailProfileResponse::threadsTotal),
  };
};

template <> struct Record<GoogleInstalledClientSecret> {
  static constexpr std::string_view name = "GoogleInstalledClientSecret";
  static constexpr auto fields = Fields{
      required("client_id", &GoogleInstalledClientSecret::client_id),
      required("client_secret", &GoogleInstalledClientSecret::client_secret),
  };
};

// "installed" may be missing or null in the object form, but its element may not be left out of
// the array form.
template <> struct Record<GoogleClientSecretFile> {
  static constexpr std::string_view name = "GoogleClientSecretFile";
  static constexpr auto fields = Fields{
      optional("installed", &GoogleClientSecretFile::installed),
  };
};

// read_google_token_response, read_google_token_response_object, read_google_token_response_array,
// read_google_token_response_value, read_list_of_google_token_response,
// read_list_of_google_token_response_value, match_google_token_response_field,
// write_google_token_response, write_google_token_response_pretty
KALVO_RECORD_FUNCTIONS(google_token_response, GoogleTokenResponse);

// read_google_token_error, read_google_token_error_object, read_google_token_error_array,
// read_google_token_error_value, read_list_of_google_token_error,
// read_list_of_google_token_error_value, match_google_token_error_field, write_google_token_error,
// write_google_token_error_pretty
KALVO_RECORD_FUNCTIONS(google_token_error, GoogleTokenError);

// read_google_oauth_secret, read_google_oauth_secret_object, read_google_oauth_secret_array,
// read_google_oauth_secret_value, read_list_of_google_oauth_secret,
// read_list_of_google_oauth_secret_value, match_google_oauth_secret_field,
// write_google_oauth_secret, write_google_oauth_secret_pretty
KALVO_RECORD_FUNCTIONS(google_oauth_secret, GoogleOAuthSecret);

// read_gmail_profile_response, read_gmail_profile_response_object,
// read_gmail_profile_response_array, read_gmail_profile_response_value,
// read_list_of_gmail_profile_response, read_list_of_gmail_profile_response_value,
// match_gmail_profile_response_field, write_gmail_profile_response,
// write_gmail_profile_response_pretty
KALVO_RECORD_FUNCTIONS(gmail_profile_response, GmailProfileResponse);

// read_google_installed_client_secret, read_google_installed_client_secret_object,
// read_google_installed_client_secret_array, read_google_installed_client_secret_value,
// read_list_of_google_installed_client_secret, read_list_of_google_installed_client_secret_value,
// match_google_installed_client_secret_field, write_google_installed_client_secret,
// write_google_installed_client_secret_pretty
KALVO_RECORD_FUNCTIONS(google_installed_client_secret, GoogleInstalledClientSecret);

// read_google_client_secret_file, read_google_client_secret_file_object,
// read_google_client_secret_file_array, read_google_client_secret_file_value,
// read_list_of_google_client_secret_file, read_list_of_google_client_secret_file_value,
// match_google_client_secret_file_field, write_google_client_secret_file,
// write_google_client_secret_file_pretty
KALVO_RECORD_FUNCTIONS(google_client_secret_file, GoogleClientSecretFile);

// The compact JSON of a token record, as its credential-store entry holds it: all seven keys,
// every text a string, "expiresAt" an integer.
std::string write_google_oauth_secret(const GoogleOAuthSecret& secret);

// Used when the token endpoint gives no lifetime, or one below a second.
inline constexpr std::int64_t kDefaultGoogleTokenLifetimeSeconds = 3600;

// The token record built from a token response at `now` (Unix seconds): the response's refresh
// token, else `previous_refresh_token`; fails when there is neither. The second form reads `now`
// from the clock.
Result<GoogleOAuthSecret>
make_google_oauth_secret(const std::string& client_id, const std::string& client_secret,
                         const std::optional<std::string>& previous_refresh_token,
                         const GoogleTokenResponse& response, std::int64_t now);
Result<GoogleOAuthSecret>
make_google_oauth_secret(const std::string& client_id, const std::string& client_secret,
                         const std::optional<std::string>& previous_refresh_token,
                         const GoogleTokenResponse& response, const common::Clock& clock);

} // namespace kalvo::records
