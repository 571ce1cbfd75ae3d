#pragma once

// Where a regular installation of the program and its data live, for the installer panel.

#include "common/environment.h"
#include "records/notification_records.h"

namespace kalvo::notifications {

// The expected installation (the build's settings) and the data folder with its two files as the
// folder lookups give them. Reads no file, creates nothing and never fails.
records::InstallerStatus get_installer_status(const common::Environment& environment);

} // namespace kalvo::notifications
