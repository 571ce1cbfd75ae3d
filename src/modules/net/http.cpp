/*
 * Builds requests and reads answer heads without any network work of its own. The builders fill in
 * the method, the URL and, for a POST, the body with its matching Content-Type; time limit, size
 * cap, sink and redirect count keep the defaults of `HttpRequest` until the caller changes them.
 */
#include "modules/net/http.h"

#include "common/text.h"

#include <fmt/format.h>

#include <utility>

namespace kalvo::net {

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& header : headers) {
    // A header sent with an empty value yields an empty string, so callers can tell it from a
    // missing one.
    if (common::ascii_iequals(header.name, name))
      return header.value;
  }
  return std::nullopt;
}

Error http_status_failure(const HttpResponseHead& head) {
  // An empty reason gets its own text, so 503 reads "HTTP 503." with no stray space before the
  // full stop.
  return fail(ErrorKind::protocol,
              head.reason.empty()
                  ? fmt::format("O servidor respondeu HTTP {}.", head.status)
                  : fmt::format("O servidor respondeu HTTP {} {}.", head.status, head.reason));
}

HttpRequest http_get(std::string url) {
  HttpRequest request;
  request.method = HttpMethod::get;
  request.url = std::move(url);
  return request;
}

HttpRequest http_delete(std::string url) {
  HttpRequest request;
  request.method = HttpMethod::delete_;
  request.url = std::move(url);
  return request;
}

HttpRequest http_post_form(std::string url, const std::vector<FormField>& fields) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = form_urlencode(fields);
  return request;
}

HttpRequest http_post_json(std::string url, std::string json_text) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(json_text);
  return request;
}

} // namespace kalvo::net
