#include "modules/google/gmail_profile.h"

#include <string>

#include "common/text.h"
#include "modules/google/google_answer.h"
#include "records/gmail_api_records.h"

namespace kalvo::google {
namespace {

Result<net::HttpResponse> get_from_gmail(const Context& context, std::string_view path,
                                         std::string_view access_token) {
  KALVO_CHECK(check_google_endpoint(context.endpoints.gmail_api_base));
  auto request = net::http_get(context.endpoints.gmail_api_base + std::string(path));
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  return context.http.send(detail::google_request(std::move(request), context.gmail_limits));
}

} // namespace

Result<records::GmailProfileResponse> fetch_gmail_profile(const Context& context,
                                                          std::string_view access_token) {
  KALVO_TRY(const auto response, get_from_gmail(context, "/users/me/profile", access_token));
  return detail::read_google_answer(
      response, "perfil Gmail", "Resposta perfil Gmail",
      [](std::string_view body) { return records::read_gmail_profile_response(body); });
}

Result<std::uint64_t> fetch_gmail_labels(const Context& context, std::string_view access_token) {
  KALVO_TRY(const auto response, get_from_gmail(context, "/users/me/labels", access_token));
  KALVO_TRY(const auto labels,
            detail::read_google_answer(
                response, "labels Gmail", "Resposta labels Gmail",
                [](std::string_view body) { return records::read_gmail_labels_response(body); }));
  std::uint64_t count = 0;
  for (const auto& label : labels.labels)
    if (!common::is_blank(label.id))
      ++count;
  return count;
}

} // namespace kalvo::google
