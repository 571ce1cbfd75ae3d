#include "modules/google/endpoints.h"

#include <fmt/format.h>

#include "modules/google/url.h"

namespace kalvo::google {

Result<void> check_google_endpoint(std::string_view url) {
  auto parsed = detail::parse_url(url);
  if (!parsed)
    return fail(ErrorKind::invalid_input,
                fmt::format("Endereço do Google inválido: {}", parsed.error()));
  const bool secure = parsed->scheme == "https";
  const bool local_http =
      parsed->scheme == "http" && parsed->host && detail::is_loopback_host(*parsed->host);
  if (!parsed->host || (!secure && !local_http))
    return fail(
        ErrorKind::invalid_input,
        fmt::format("Endereço do Google precisa usar https (http só em loopback local): {}", url));
  return {};
}

Result<void> check_google_endpoints(const GoogleEndpoints& endpoints) {
  KALVO_CHECK(check_google_endpoint(endpoints.authorization));
  KALVO_CHECK(check_google_endpoint(endpoints.token));
  KALVO_CHECK(check_google_endpoint(endpoints.gmail_api_base));
  return {};
}

} // namespace kalvo::google
