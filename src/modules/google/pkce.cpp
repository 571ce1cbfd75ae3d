#include "modules/google/pkce.h"

#include "modules/google/authorization.h"
#include "modules/net/base64.h"
#include "modules/net/crypto.h"

namespace kalvo::google {

PkcePair generate_pkce_pair() {
  PkcePair pair;
  // 128 characters, the longest verifier the standard allows; 122 random bits per UUID.
  append_uuid_hex_strings(pair.verifier, 4);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

std::string pkce_challenge(std::string_view verifier) {
  return net::base64url_encode(net::sha256(verifier));
}

} // namespace kalvo::google
