/*
 * Sends Gmail requests with a bearer token and turns the replies into text, JSON values or message
 * records. Text reads and JSON posts share one sender, which sorts failures into transport errors
 * and HTTP error statuses; parsing adds invalid responses as a third kind. Errors stay structured
 * on the way up, so a caller can inspect kind and status, until to_error reduces them to an error
 * kind and a readable text.
 */
#include "modules/gmail_api/gmail_client.h"

#include <fmt/format.h>

#include "common/text.h"
#include "modules/google/google_answer.h"
#include "modules/net/http.h"
#include "modules/net/url.h"
#include "records/google_api_error_records.h"

namespace kalvo::gmail_api {
namespace {

// Any status below 400 counts as success and yields the body as it came. The caller picks the
// limits, so attachments can be allowed larger replies than other calls.
GmailApiResult<std::string> send_gmail_request(const google::Context& context,
                                               std::string_view access_token,
                                               net::HttpRequest request,
                                               google::GoogleRequestLimits limits) {
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  auto response = context.http.send(google::detail::google_request(std::move(request), limits));
  if (!response)
    return GmailApiError{.kind = GmailApiErrorKind::transport,
                         .text = response.error(),
                         .transport_kind = response.error_kind()};
  // An error body that could not be read is replaced by an empty view, so the status is still
  // reported without relying on those bytes.
  if (response->status >= 400)
    return GmailApiError{.kind = GmailApiErrorKind::status,
                         .status = response->status,
                         .text = extract_google_api_error_message(
                             response->body_unreadable ? std::string_view() : response->body)};
  // The body is a member of the response and not a local variable, so it would be copied without
  // the explicit move.
  return std::move(response->body);
}

} // namespace

// A blank text selects the short form, "HTTP 500." with no colon. The switch has no default, which
// lets a compiler warn about a kind that was added but not handled.
std::string describe_gmail_api_error(const GmailApiError& error) {
  switch (error.kind) {
  case GmailApiErrorKind::status:
    if (common::is_blank(error.text))
      return fmt::format("Gmail API retornou HTTP {}.", error.status);
    return fmt::format("Gmail API retornou HTTP {}: {}", error.status, error.text);
  case GmailApiErrorKind::transport:
    return fmt::format("Falha ao chamar Gmail API: {}", error.text);
  case GmailApiErrorKind::invalid_response:
    break;
  }
  return fmt::format("Resposta inválida da API do Gmail: {}", error.text);
}

// Only transport errors keep their own kind. A 404 and malformed JSON both become protocol errors,
// and the status then survives only inside the text.
Error to_error(const GmailApiError& error) {
  const ErrorKind kind =
      error.kind == GmailApiErrorKind::transport ? error.transport_kind : ErrorKind::protocol;
  return fail(kind, describe_gmail_api_error(error));
}

// A body that is not an error envelope is returned whole, so a 500 with body "{}" reads "Gmail API
// retornou HTTP 500: {}".
std::string extract_google_api_error_message(std::string_view body) {
  auto envelope = records::read_gmail_api_error_envelope(body);
  if (!envelope)
    return std::string(body);
  return std::move(envelope->error.message);
}

// Plain concatenation: the caller supplies the leading slash and encodes any id beforehand.
std::string gmail_url(const google::Context& context, std::string_view path_and_query) {
  std::string url = context.endpoints.gmail_api_base;
  url.append(path_and_query);
  return url;
}

GmailApiResult<std::string> get_gmail_text(const google::Context& context,
                                           std::string_view access_token, std::string url,
                                           google::GoogleRequestLimits limits) {
  return send_gmail_request(context, access_token, net::http_get(std::move(url)), limits);
}

GmailApiResult<records::GmailMessage> get_gmail_message_json(const google::Context& context,
                                                             std::string_view access_token,
                                                             std::string url) {
  return get_gmail_json<records::GmailMessage>(context, access_token, std::move(url));
}

// A successful status is not enough: a body that does not parse as JSON is returned as an invalid
// response with the parser's text.
GmailApiResult<records::json::Value> post_gmail_json(const google::Context& context,
                                                     std::string_view access_token, std::string url,
                                                     std::string json_body) {
  auto body = send_gmail_request(context, access_token,
                                 net::http_post_json(std::move(url), std::move(json_body)),
                                 context.gmail_limits);
  if (!body)
    return body.error();
  auto value = records::json::parse_value(body.value());
  if (!value)
    return GmailApiError{.kind = GmailApiErrorKind::invalid_response, .text = value.error()};
  return std::move(value).value();
}

// The id is percent-encoded but the action is inserted as given, so it must already be a valid
// path segment. The parsed reply is dropped, yet a reply that is not JSON still makes the call
// fail.
Result<void> post_gmail_message_action(const google::Context& context,
                                       std::string_view access_token, std::string_view gmail_id,
                                       std::string_view action) {
  auto reply =
      post_gmail_json(context, access_token,
                      gmail_url(context, fmt::format("/users/me/messages/{}/{}",
                                                     net::percent_encode(gmail_id), action)),
                      "{}");
  if (!reply)
    return to_error(reply.error());
  return {};
}

} // namespace kalvo::gmail_api
