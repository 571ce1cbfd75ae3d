#pragma once

// Making the data folder ready: the folder itself, the one-time legacy migration, a default
// "config.json", "settings.json" and the schema of "cache.sqlite". Runs at start-up and inside
// every configuration load; every step is idempotent.

#include "common/result.h"
#include "modules/settings/context.h"

namespace kalvo::settings {

// The first failure is returned. An unreadable "settings.json" is not one: it is left as it is
// for the settings commands to report, so it never keeps the application from starting.
Result<void> prepare_app_storage(const Context& context);

// Removes the temporary files of "config.json" and "settings.json" that a process ended in the
// middle of a save left behind; nothing else ever removes them. Start-up runs it once, after the
// preparation, rather than every configuration load.
void remove_interrupted_saves(const Context& context);

} // namespace kalvo::settings
