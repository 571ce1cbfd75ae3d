#pragma once

// What the commands reach besides their arguments. run() builds the real services once
// (SystemServices) and every command is handed them through CommandContext; a test builds its
// own from fakes. Nothing is reached through a process-wide setter: every later seam (the HTTP
// transport with its TLS trust, the Google endpoints, the browser opener, the synchronisations'
// rules hook, the rules' mail backend, the process runner, the notifier, the installer launcher)
// joins as a member here, and each module above settings takes a context of its own made from
// these members.

#include "common/clock.h"
#include "modules/settings/context.h"

namespace kalvo::lib {

// Every referenced service outlives the command layer that is given it.
struct AppServices {
  // The credential store, the data-folder lookups, the built-in Google client, the storage
  // services and the file store's before-rename hook.
  settings::Context settings;
  const common::Clock& clock;
};

} // namespace kalvo::lib
