#include "modules/auth/vault.h"

#include "common/text.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <variant>

namespace kalvo::auth {

namespace {

// The most restrictive store the entries must fit in takes user names (our keys) of up to 513
// characters. The limit holds on every platform, so an entry that works on one works on all.
// (That store's other limit, 32767 characters for "{key}.{service}", can never be reached first.)
constexpr std::size_t kMaxUserChars = 513;

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count)
    common::decode_utf8(text, pos);
  return count;
}

Result<void> check_limits(std::string_view key) {
  if (count_chars(key) > kMaxUserChars)
    return fail(
        ErrorKind::invalid_input,
        fmt::format("Attribute 'user' is longer than platform limit of {} chars", kMaxUserChars));
  return {};
}

Error store_error(const platform::CredentialError& error) {
  switch (error.kind) {
  case platform::CredentialFailure::not_found:
    return fail(ErrorKind::not_found, "No matching entry found in secure storage");
  case platform::CredentialFailure::unavailable:
    return fail(ErrorKind::storage, "Couldn't access platform secure storage: " + error.detail);
  case platform::CredentialFailure::refused:
    break;
  }
  return fail(ErrorKind::storage, "Platform secure storage failure: " + error.detail);
}

} // namespace

Result<std::string> read_vault_secret(platform::CredentialStore& store, std::string_view key) {
  KALVO_CHECK(check_limits(key));
  auto stored = store.read(kVaultService, key);
  if (const auto* error = std::get_if<platform::CredentialError>(&stored))
    return store_error(*error);
  auto& secret = std::get<std::string>(stored);
  if (!common::is_valid_utf8(secret))
    return fail(ErrorKind::storage, "Password cannot be UTF-8 encoded");
  return std::move(secret);
}

Result<void> write_vault_secret(platform::CredentialStore& store, std::string_view key,
                                std::string_view value) {
  KALVO_CHECK(check_limits(key));
  if (const auto error = store.write(kVaultService, key, value))
    return store_error(*error);
  return {};
}

Result<void> delete_vault_secret(platform::CredentialStore& store, std::string_view key) {
  KALVO_CHECK(check_limits(key));
  const auto error = store.remove(kVaultService, key);
  if (error && error->kind != platform::CredentialFailure::not_found)
    return store_error(*error);
  return {};
}

} // namespace kalvo::auth
