#pragma once

// What the settings module is handed instead of reaching for it: the composition root gives the
// real services, a test gives fakes. Every settings operation that needs one takes the context
// as its first argument. The modules above settings take contexts of their own that hold this
// one.

#include "common/builtin_client.h"
#include "common/environment.h"
#include "modules/settings/file_store.h"
#include "modules/settings/storage_services.h"
#include "platform/credential_store.h"

namespace kalvo::settings {

// The referenced services outlive every call that is given the context.
struct Context {
  // Keeps the OAuth client secrets.
  platform::CredentialStore& credentials;
  // What the data-folder lookups read, afresh on every lookup.
  const common::Environment& environment;
  // The build's own Google client.
  common::BuiltinOAuthClient builtin_google_client;
  // The cache database, the rule store and the rule normalisation.
  StorageServices& storage;
  // Empty outside tests; see detail::BeforeRenameHook.
  detail::BeforeRenameHook before_rename;
};

} // namespace kalvo::settings
