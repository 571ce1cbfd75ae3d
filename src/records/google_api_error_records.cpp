/*
 * Turns the body of a failed Google response into text for the user, in Portuguese, or into the
 * bare message for the Gmail client. The describing path tries the body as an OAuth token error,
 * then as the full API error envelope, and falls back to the raw text. The helpers work on the
 * envelope: one decides whether the API is switched off, the others gather its title, project and
 * activation link from whichever entries hold them.
 */
#include "records/google_api_error_records.h"

#include <fmt/format.h>

#include "common/text.h"
#include "records/google_oauth_records.h"

namespace kalvo::records {
namespace {

// The value under `key` in the metadata of the first detail that has it.
const std::string* first_metadata(const std::vector<GoogleApiErrorDetail>& details,
                                  const std::string& key) {
  // Each key is searched for separately, so the title may come from one detail and the project
  // from another. A key with an empty value still counts as found.
  for (const auto& detail : details) {
    if (auto it = detail.metadata.find(key); it != detail.metadata.end())
      return &it->second;
  }
  return nullptr;
}

// Either sign is enough, the older one in errors or the newer one in details. The comparison is
// exact, letter case included.
bool api_switched_off(const GoogleApiErrorBody& body) {
  for (const auto& item : body.errors)
    if (item.reason == "accessNotConfigured")
      return true;
  for (const auto& detail : body.details)
    if (detail.reason == "SERVICE_DISABLED")
      return true;
  return false;
}

// Prefers the activationUrl metadata, then the first link with a url in any detail, then the first
// extendedHelp. The entry supplying the link need not be the one that reported the API as off.
std::optional<std::string> activation_url(const GoogleApiErrorBody& body) {
  if (const std::string* url = first_metadata(body.details, "activationUrl"))
    return *url;
  for (const auto& detail : body.details)
    for (const auto& link : detail.links)
      if (link.url)
        return link.url;
  for (const auto& item : body.errors)
    if (item.extendedHelp)
      return item.extendedHelp;
  return std::nullopt;
}

std::string project_suffix(const GoogleApiErrorBody& body) {
  std::string project;
  if (const std::string* container = first_metadata(body.details, "containerInfo")) {
    project = *container;
  } else if (const std::string* consumer = first_metadata(body.details, "consumer")) {
    // Keeps what follows the last slash: "projects/123" gives "123", and a value without a slash
    // is used whole.
    const std::size_t slash = consumer->rfind('/');
    project = slash == std::string::npos ? *consumer : consumer->substr(slash + 1);
  }
  // A blank containerInfo ends here too, since the consumer is looked at only when that key is
  // absent.
  if (common::is_blank(project))
    return "";
  // The leading space joins the suffix to the service name, so an empty suffix leaves no gap.
  return fmt::format(" do projeto {}", project);
}

std::string describe_switched_off_api(const GoogleApiErrorBody& body) {
  const std::string* title = first_metadata(body.details, "serviceTitle");
  const std::string service =
      fmt::format("{}{}", title ? *title : "API do Google", project_suffix(body));
  if (const auto url = activation_url(body))
    return fmt::format("{} esta desativada no Google Cloud. Ative em {}, aguarde alguns minutos e "
                       "tente novamente.",
                       service, *url);
  return fmt::format(
      "{} esta desativada no Google Cloud. Ative a API, aguarde alguns minutos e tente novamente.",
      service);
}

} // namespace

std::string describe_google_api_error(std::uint16_t status, std::string_view body,
                                      std::string_view context) {
  // Goes first because a token error has plain text under "error", where the envelope needs an
  // object.
  if (auto token_error = read_google_token_error(body)) {
    const std::string& description =
        token_error->error_description ? *token_error->error_description : token_error->error;
    return fmt::format("{} retornou {}: {}", context, status, description);
  }
  if (auto envelope = read_google_api_error_envelope(body)) {
    const GoogleApiErrorBody& error = envelope->error;
    // Checked before the message, so Google's own wording does not hide the activation advice.
    if (api_switched_off(error))
      return describe_switched_off_api(error);
    // A missing or blank message falls through to the raw body below.
    if (error.message && !common::is_blank(*error.message))
      return fmt::format("Google retornou {} em {}: {}", status, context,
                         common::trim(*error.message));
  }
  if (common::is_blank(body))
    return fmt::format("Google retornou {} em {} sem detalhes.", status, context);
  return fmt::format("Google retornou {} em {}: {}", status, context, body);
}

std::string extract_google_api_error_message(std::string_view body) {
  // Returned untrimmed, unlike the message in the description above. The envelope is local, so its
  // string can be moved out.
  if (auto envelope = read_gmail_api_error_envelope(body))
    return std::move(envelope->error.message);
  return std::string(body);
}

KALVO_RECORD_FUNCTION_DEFINITIONS(google_api_error_reason, GoogleApiErrorReason);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_api_error_link, GoogleApiErrorLink);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_api_error_detail, GoogleApiErrorDetail);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_api_error_body, GoogleApiErrorBody);
KALVO_RECORD_FUNCTION_DEFINITIONS(google_api_error_envelope, GoogleApiErrorEnvelope);
KALVO_RECORD_FUNCTION_DEFINITIONS(gmail_api_error_body, GmailApiErrorBody);
KALVO_RECORD_FUNCTION_DEFINITIONS(gmail_api_error_envelope, GmailApiErrorEnvelope);

} // namespace kalvo::records
