#pragma once

// The PKCE pair of a sign-in (RFC 7636, method S256): the verifier goes with the code exchange,
// the challenge with the authorization request.

#include <string>
#include <string_view>

namespace kalvo::google {

struct PkcePair {
  std::string verifier;  // 128 characters of 0-9 and a-f: four random UUIDs without hyphens
  std::string challenge; // 43 characters of the URL-safe Base64 alphabet
};

PkcePair generate_pkce_pair();

// The S256 challenge of a verifier: URL-safe Base64 of its SHA-256, without padding.
std::string pkce_challenge(std::string_view verifier);

} // namespace kalvo::google
