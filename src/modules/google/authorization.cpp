/*
 * Builds the address that starts a sign-in in the browser by gathering name and value pairs,
 * percent-encoding them and joining them with "&". Random texts come from common::new_uuid_v4,
 * with or without its hyphens. No state is kept between calls.
 */
#include "modules/google/authorization.h"

#include "common/text.h"
#include "common/uuid.h"
#include "modules/net/url.h"

namespace kalvo::google {

std::string build_google_authorization_url(std::string_view authorization_endpoint,
                                           const GoogleAuthorizationRequest& request) {
  // These are views into `request`, which must stay alive until they are encoded; their order is
  // the order in the URL.
  std::vector<std::pair<std::string_view, std::string_view>> pairs{
      {"client_id", request.client_id},  {"redirect_uri", request.redirect_uri},
      {"response_type", "code"},         {"scope", kGoogleMailScope},
      {"access_type", "offline"},        {"prompt", "consent"},
      {"state", request.state},          {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
  };
  std::string_view hint;
  if (request.login_hint)
    hint = common::trim(*request.login_hint);
  if (!hint.empty())
    pairs.emplace_back("login_hint", hint);

  std::string url(authorization_endpoint);
  url += '?';
  bool first = true;
  for (const auto& pair : encode_query_pairs(pairs)) {
    if (!first)
      url += '&';
    url += pair;
    first = false;
  }
  return url;
}

std::vector<std::string>
encode_query_pairs(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::vector<std::string> encoded;
  encoded.reserve(pairs.size());
  for (const auto& [name, value] : pairs) {
    encoded.push_back(net::percent_encode(name) + '=' + net::percent_encode(value));
  }
  return encoded;
}

std::string new_uuid_string() {
  return common::new_uuid_v4();
}

void append_uuid_hex_strings(std::string& out, std::size_t count) {
  // Of a UUID's 36 characters four are hyphens, which leaves 32: two characters already in `out`
  // and a count of 4 reserve 130.
  out.reserve(out.size() + count * 32);
  for (std::size_t i = 0; i < count; ++i)
    for (const char c : common::new_uuid_v4())
      if (c != '-')
        out += c;
}

} // namespace kalvo::google
