#pragma once

// Google's REST error body ({"error": {...}}), read two ways: in full, to tell an API switched
// off in the Cloud project from other failures, and for its message alone, as the Gmail client
// words its errors. Both readings name their records "GoogleApiErrorEnvelope" and
// "GoogleApiErrorBody" in error texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"

namespace kalvo::records {

struct GoogleApiErrorReason {
  std::optional<std::string> reason;
  std::optional<std::string> extendedHelp;
  friend bool operator==(const GoogleApiErrorReason&, const GoogleApiErrorReason&) = default;
};

struct GoogleApiErrorLink {
  std::optional<std::string> url;
  friend bool operator==(const GoogleApiErrorLink&, const GoogleApiErrorLink&) = default;
};

// A typed error detail, recognised by these keys alone (its "@type" is not read).
struct GoogleApiErrorDetail {
  std::optional<std::string> reason;
  std::map<std::string, std::string> metadata;
  std::vector<GoogleApiErrorLink> links;
  friend bool operator==(const GoogleApiErrorDetail&, const GoogleApiErrorDetail&) = default;
};

struct GoogleApiErrorBody {
  std::optional<std::string> message;
  std::vector<GoogleApiErrorReason> errors;
  std::vector<GoogleApiErrorDetail> details;
  friend bool operator==(const GoogleApiErrorBody&, const GoogleApiErrorBody&) = default;
};

struct GoogleApiErrorEnvelope {
  GoogleApiErrorBody error;
  friend bool operator==(const GoogleApiErrorEnvelope&, const GoogleApiErrorEnvelope&) = default;
};

// The message-only reading: every other key of the body is skipped unexamined.
struct GmailApiErrorBody {
  std::string message;
  friend bool operator==(const GmailApiErrorBody&, const GmailApiErrorBody&) = default;
};

struct GmailApiErrorEnvelope {
  GmailApiErrorBody error;
  friend bool operator==(const GmailApiErrorEnvelope&, const GmailApiErrorEnvelope&) = default;
};

template <> struct Record<GoogleApiErrorReason> {
  static constexpr std::string_view name = "GoogleApiErrorReason";
  static constexpr auto fields = Fields{
      defaulted("reason", &GoogleApiErrorReason::reason),
      defaulted("extendedHelp", &GoogleApiErrorReason::extendedHelp),
  };
};

template <> struct Record<GoogleApiErrorLink> {
  static constexpr std::string_view name = "GoogleApiErrorLink";
  static constexpr auto fields = Fields{
      defaulted("url", &GoogleApiErrorLink::url),
  };
};

template <> struct Record<GoogleApiErrorDetail> {
  static constexpr std::string_view name = "GoogleApiErrorDetail";
  static constexpr auto fields = Fields{
      defaulted("reason", &GoogleApiErrorDetail::reason),
      defaulted("metadata", &GoogleApiErrorDetail::metadata),
      defaulted("links", &GoogleApiErrorDetail::links),
  };
};

template <> struct Record<GoogleApiErrorBody> {
  static constexpr std::string_view name = "GoogleApiErrorBody";
  static constexpr auto fields = Fields{
      defaulted("message", &GoogleApiErrorBody::message),
      defaulted("errors", &GoogleApiErrorBody::errors),
      defaulted("details", &GoogleApiErrorBody::details),
  };
};

template <> struct Record<GoogleApiErrorEnvelope> {
  static constexpr std::string_view name = "GoogleApiErrorEnvelope";
  static constexpr auto fields = Fields{
      required("error", &GoogleApiErrorEnvelope::error),
  };
};

template <> struct Record<GmailApiErrorBody> {
  static constexpr std::string_view name = "GoogleApiErrorBody";
  static constexpr auto fields = Fields{
      defaulted("message", &GmailApiErrorBody::message),
  };
};

template <> struct Record<GmailApiErrorEnvelope> {
  static constexpr std::string_view name = "GoogleApiErrorEnvelope";
  static constexpr auto fields = Fields{
      required("error", &GmailApiErrorEnvelope::error),
  };
};

// read_google_api_error_reason, read_google_api_error_reason_object,
// read_google_api_error_reason_array, read_google_api_error_reason_value,
// read_list_of_google_api_error_reason, read_list_of_google_api_error_reason_value,
// match_google_api_error_reason_field, write_google_api_error_reason,
// write_google_api_error_reason_pretty
KALVO_RECORD_FUNCTIONS(google_api_error_reason, GoogleApiErrorReason);

// read_google_api_error_link, read_google_api_error_link_object, read_google_api_error_link_array,
// read_google_api_error_link_value, read_list_of_google_api_error_link,
// read_list_of_google_api_error_link_value, match_google_api_error_link_field,
// write_google_api_error_link, write_google_api_error_link_pretty
KALVO_RECORD_FUNCTIONS(google_api_error_link, GoogleApiErrorLink);

// read_google_api_error_detail, read_google_api_error_detail_object,
// read_google_api_error_detail_array, read_google_api_error_detail_value,
// read_list_of_google_api_error_detail, read_list_of_google_api_error_detail_value,
// match_google_api_error_detail_field, write_google_api_error_detail,
// write_google_api_error_detail_pretty
KALVO_RECORD_FUNCTIONS(google_api_error_detail, GoogleApiErrorDetail);

// read_google_api_error_body, read_google_api_error_body_object, read_google_api_error_body_array,
// read_google_api_error_body_value, read_list_of_google_api_error_body,
// read_list_of_google_api_error_body_value, match_google_api_error_body_field,
// write_google_api_error_body, write_google_api_error_body_pretty
KALVO_RECORD_FUNCTIONS(google_api_error_body, GoogleApiErrorBody);

// read_google_api_error_envelope, read_google_api_error_envelope_object,
// read_google_api_error_envelope_array, read_google_api_error_envelope_value,
// read_list_of_google_api_error_envelope, read_list_of_google_api_error_envelope_value,
// match_google_api_error_envelope_field, write_google_api_error_envelope,
// write_google_api_error_envelope_pretty
KALVO_RECORD_FUNCTIONS(google_api_error_envelope, GoogleApiErrorEnvelope);

// read_gmail_api_error_body, read_gmail_api_error_body_object, read_gmail_api_error_body_array,
// read_gmail_api_error_body_value, read_list_of_gmail_api_error_body,
// read_list_of_gmail_api_error_body_value, match_gmail_api_error_body_field,
// write_gmail_api_error_body, write_gmail_api_error_body_pretty
KALVO_RECORD_FUNCTIONS(gmail_api_error_body, GmailApiErrorBody);

// read_gmail_api_error_envelope, read_gmail_api_error_envelope_object,
// read_gmail_api_error_envelope_array, read_gmail_api_error_envelope_value,
// read_list_of_gmail_api_error_envelope, read_list_of_gmail_api_error_envelope_value,
// match_gmail_api_error_envelope_field, write_gmail_api_error_envelope,
// write_gmail_api_error_envelope_pretty
KALVO_RECORD_FUNCTIONS(gmail_api_error_envelope, GmailApiErrorEnvelope);

// The text shown for a failed response of the Google sign-in and the account test (the token
// endpoint, the profile, the label list): an OAuth error, a switched-off API with its activation
// link, Google's message, or the raw body, in that order of preference. `context` names the step
// ("OAuth Google", "perfil Gmail", "labels Gmail").
std::string describe_google_api_error(std::uint16_t status, std::string_view body,
                                      std::string_view context);

// The detail of a Gmail API error: the body's "error.message" when the body reads as
// GmailApiErrorEnvelope (empty when the message is absent), else the whole body unchanged.
std::string extract_google_api_error_message(std::string_view body);

} // namespace kalvo::records
