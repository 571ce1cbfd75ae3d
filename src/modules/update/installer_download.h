#pragma once

// The command download_and_launch_update: the manifest read again, the installer streamed into
// the private download folder with a running SHA-256, its checks, one rename, and its elevated
// start through the platform's launcher, with "update-install-progress" events on the way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/notifications/event_sink.h"
#include "modules/update/context.h"
#include "records/update_records.h"

namespace kalvo::update {

// The installer's name when the address gives none that ends in ".exe".
inline constexpr std::string_view kDefaultInstallerName = "Kalvo-update.exe";

// The name from the last segment of the address's path: percent-decoded (kept encoded when the
// bytes are not UTF-8), with each of "*/:<>?\| and every control character made "_"; only a
// name ending in ".exe" (any case) is taken.
std::string installer_file_name(std::string_view download_url);
// The name with its extension replaced by "part"; a name whose only point leads it gets ".part"
// appended (".exe" -> ".exe.part").
std::string partial_file_name(std::string_view installer_name);
// An unsigned decimal number, an optional "+" before it; absent for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view header);
// The error text of a launch that answered `code` (32 or below).
std::string describe_launch_failure(long code);
// The error text of a verified installer that this system cannot run, left in `folder`.
std::string describe_install_unavailable(std::string_view folder);

// Events go to `app` (none: nothing is emitted). updates.enabled is not consulted. Where the
// launcher cannot run the installer, the verified file stays in the download folder, nothing is
// started, and the command fails with describe_install_unavailable after an "error" event with
// the same text: it never reports a start it did not make.
Result<records::UpdateLaunchResult> download_and_launch_update(const Context& context,
                                                               notifications::EventSink* app);

} // namespace kalvo::update
