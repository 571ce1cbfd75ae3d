#pragma once

// The update check: the manifest's addresses and their checks, the reading and checking of the
// manifest, the version order, and the command check_for_app_update.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_settings.h"
#include "common/result.h"
#include "modules/net/http.h"
#include "modules/net/url.h"
#include "modules/update/context.h"
#include "records/config_records.h"
#include "records/update_records.h"

namespace kalvo::update {

// The version of this build, which every check compares against.
inline constexpr std::string_view kCurrentVersion = common::kAppVersion;

// The trimmed address, parsed, when it is an absolute https URL with a host, no user part (even
// an empty one) and no "#" (even with nothing after it). `label` ("manifesto", "instalador")
// names the address in the error texts.
Result<net::ParsedUrl> validate_update_url(std::string_view address, std::string_view label);

// The request sent over the context's transport. Below the protocol (no connection, TLS, a time
// limit) the transport's sentence is English and names the host, so the person reads `text`
// instead, with the failure's kind kept; every other failure passes on as it is.
Result<net::HttpResponse>
send_update_request(const Context& context, const net::HttpRequest& request, std::string_view text);

// The manifest address of a configuration: updates.manifestUrl trimmed, or the built-in address
// when that is blank.
std::string update_manifest_url(const Context& context, const records::AppConfig& config);

// One GET of the manifest, then its checks in order; the manifest as the document wrote it (its
// sha256 untrimmed). The installer must live on the manifest's host and port.
Result<records::UpdateManifest> fetch_update_manifest(const Context& context,
                                                      std::string_view manifest_url);

// The digest as 64 lower-case hexadecimal digits; white space around it and upper case allowed.
Result<std::string> normalize_sha256_hex(std::string_view digest);

// "v0.1.44-rc.1" -> {0, 1, 44}: leading lower-case v's dropped, the pre-release label from the
// first "-" on dropped, the rest split at "." and "+", each piece the number of its leading
// digits (0 when it has none or they overflow); an empty text gives {0}.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);

enum class VersionOrder { less, equal, greater };
// The order of a relative to b, a missing position counting as 0 (1.2 equals 1.2.0).
VersionOrder compare_versions(std::string_view a, std::string_view b);

// The command: whether the manifest offers a newer version and whether this one must update.
// With updates disabled nothing is sent.
Result<records::UpdateStatus> check_for_app_update(const Context& context);

} // namespace kalvo::update
