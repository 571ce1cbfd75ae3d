#include "modules/google/authorization.h"

#include "common/text.h"
#include "common/uuid.h"

namespace kalvo::google {
namespace {

void append_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

} // namespace

std::string build_google_authorization_url(std::string_view authorization_endpoint,
                                           const GoogleAuthorizationRequest& request) {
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
    std::string text;
    append_percent_encoded(text, name);
    text += '=';
    append_percent_encoded(text, value);
    encoded.push_back(std::move(text));
  }
  return encoded;
}

std::string new_uuid_string() {
  return common::new_uuid_v4();
}

void append_uuid_hex_strings(std::string& out, std::size_t count) {
  out.reserve(out.size() + count * 32);
  for (std::size_t i = 0; i < count; ++i)
    for (const char c : common::new_uuid_v4())
      if (c != '-')
        out += c;
}

} // namespace kalvo::google
