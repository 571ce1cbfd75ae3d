#pragma once

// The one pattern of every Gmail REST call: the base address of the endpoint settings, the
// bearer token, the time limit and size cap of the Google context, percent-encoded values in
// paths and queries, and three kinds of failure with their texts. The caller gets the access
// token from google::get_google_access_token and hands it in; nothing here refreshes it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.h"
#include "modules/google/context.h"
#include "records/gmail_api_records.h"
#include "records/json/value.h"
#include "records/record.h"

namespace kalvo::gmail_api {

enum class GmailApiErrorKind {
  status,           // the server answered 400 or higher
  transport,        // no answer, or the body of a success answer could not be read
  invalid_response, // the body of a success answer is not the expected record
};

struct GmailApiError {
  GmailApiErrorKind kind = GmailApiErrorKind::transport;
  // Status only.
  std::uint16_t status = 0;
  // The detail of a status, the transport's text, or the JSON reader's text.
  std::string text;
  // Transport only: the transport's own kind (time-out, TLS, ...).
  ErrorKind transport_kind = ErrorKind::network;
};

// A value or the failure of one call.
template <class T> class [[nodiscard]] GmailApiResult {
public:
  GmailApiResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  GmailApiResult(GmailApiError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T* operator->() const { return &value(); }
  const GmailApiError& error() const { return std::get<1>(state_); }

private:
  std::variant<T, GmailApiError> state_;
};

// "Gmail API retornou HTTP {status}: {detail}", "... HTTP {status}." for a blank detail,
// "Falha ao chamar Gmail API: {text}" or "Resposta inválida da API do Gmail: {text}".
std::string describe_gmail_api_error(const GmailApiError& error);

// The failure as the system's error: its text, with the transport's kind for a transport
// failure and `protocol` for the others.
Error to_error(const GmailApiError& error);

template <class T> Result<T> to_result(GmailApiResult<T> result) {
  if (!result)
    return to_error(result.error());
  return std::move(result).value();
}

// The `message` of Google's {"error": {...}} body, untrimmed (empty when it has none); the
// whole body, unchanged, when it is not such an object.
std::string extract_google_api_error_message(std::string_view body);

// The endpoint settings' Gmail base followed by `path_and_query`. Variable values in it must be
// percent-encoded by the caller (net::percent_encode).
std::string gmail_url(const google::Context& context, std::string_view path_and_query);

// GETs `url` and returns the whole body of a success answer, read within `limits`.
GmailApiResult<std::string> get_gmail_text(const google::Context& context,
                                           std::string_view access_token, std::string url,
                                           google::GoogleRequestLimits limits);

// GETs `url` and reads its answer as the record T, within the context's Gmail limits.
template <class T = records::GmailLabelList>
GmailApiResult<T> get_gmail_json(const google::Context& context, std::string_view access_token,
                                 std::string url) {
  auto body = get_gmail_text(context, access_token, std::move(url), context.gmail_limits);
  if (!body)
    return body.error();
  auto record = records::read_whole_text<T>(body.value());
  if (!record)
    return GmailApiError{.kind = GmailApiErrorKind::invalid_response, .text = record.error()};
  return std::move(record).value();
}

GmailApiResult<records::GmailMessage> get_gmail_message_json(const google::Context& context,
                                                             std::string_view access_token,
                                                             std::string url);

// POSTs the compact JSON text `json_body` and reads the answer as any JSON value; an empty
// success body is an invalid response.
GmailApiResult<records::json::Value> post_gmail_json(const google::Context& context,
                                                     std::string_view access_token, std::string url,
                                                     std::string json_body);

// POSTs {} to "/users/me/messages/{id}/{action}" ("trash" or "untrash"); any failure becomes
// its text.
Result<void> post_gmail_message_action(const google::Context& context,
                                       std::string_view access_token, std::string_view gmail_id,
                                       std::string_view action);

} // namespace kalvo::gmail_api
