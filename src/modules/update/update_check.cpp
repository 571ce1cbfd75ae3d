/*
 * Fetches the update manifest over HTTPS, checks it field by field and turns it into a status that
 * says whether a newer version exists and whether this one must be replaced. check_for_app_update
 * drives the path: it loads the configuration, picks the manifest address, has
 * fetch_update_manifest send and check the document, then ranks versions with compare_versions.
 * Failures travel back as error results, so a returned status means that the check finished or
 * that updates are disabled. No state is kept between calls; the clock, transport, limits and
 * settings come from the context.
 */
#include "modules/update/update_check.h"

#include "common/text.h"
#include "common/time.h"
#include "modules/settings/config_store.h"

#include <fmt/format.h>

#include <charconv>
#include <utility>

namespace kalvo::update {
namespace {

constexpr std::string_view kCheckFailed = "Não foi possível verificar se há atualizações.";

// Carries a text but no ErrorKind, unlike send_update_request, which passes the transport's kind
// along.
Error update_failure(std::string text) {
  return fail(std::move(text));
}

// The text with each ill-formed UTF-8 sequence (its maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  // For example, E2 82 41 starts a three-byte sequence, accepts 82 and stops at 41. The first two
  // bytes become one U+FFFD and 41 is then read afresh as "A".
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrowed second byte keeps out forms that are not valid UTF-8: after E0 and F0 the
      // overlong encodings, after ED the surrogates, after F4 values above U+10FFFF.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // Counts the bytes accepted so far. It is 0 for a byte that cannot start a sequence, such as
    // 80, C0 or F5, which also skips the loop below.
    std::size_t good = length == 0 ? 0 : 1;
    // Only the second byte has a narrowed range; the others are plain continuation bytes.
    while (good > 0 && good < length && i + good < bytes.size()) {
      const unsigned char next = at(i + good);
      const bool fits = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!fits)
        break;
      ++good;
    }
    if (length > 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances past the accepted bytes only, so the byte that did not fit gets its own turn. The
      // minimum of 1 keeps the loop moving when the lead itself was invalid.
      i += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

std::uint16_t port_or_default(const net::ParsedUrl& url) {
  return url.port.value_or(443);
}

} // namespace

Result<net::ParsedUrl> validate_update_url(std::string_view address, std::string_view label) {
  const std::string_view text = common::trim(address);
  auto parsed = net::parse_url(text);
  if (!parsed)
    return update_failure(fmt::format("URL de {} inválida: {}", label, parsed.error()));
  if (parsed->scheme != "https")
    return update_failure(fmt::format("A URL do {} precisa usar HTTPS.", label));
  if (parsed->host.empty() || parsed->has_user || parsed->has_password)
    return update_failure(fmt::format("URL do {} sem host válido.", label));
  // The parser drops an empty fragment, so the text itself is what tells.
  if (parsed->fragment || text.find('#') != std::string_view::npos)
    return update_failure(fmt::format("A URL de {} não pode conter fragmento.", label));
  return parsed;
}

// The address is not checked here; fetch_update_manifest validates it, whether configured or built
// in.
std::string update_manifest_url(const Context& context, const records::AppConfig& config) {
  std::string configured = common::trimmed(config.updates.manifestUrl);
  return configured.empty() ? context.builtin_manifest_url : configured;
}

// Only a failed send is handled here. A response with an error status passes through, so
// fetch_update_manifest tests is_success itself.
Result<net::HttpResponse> send_update_request(const Context& context,
                                              const net::HttpRequest& request,
                                              std::string_view text) {
  auto sent = context.http.send(request);
  if (!sent) {
    const ErrorKind kind = sent.error_kind();
    if (kind == ErrorKind::network || kind == ErrorKind::tls || kind == ErrorKind::timed_out)
      return fail(kind, std::string(text));
  }
  return sent;
}

Result<records::UpdateManifest> fetch_update_manifest(const Context& context,
                                                      std::string_view manifest_url) {
  KALVO_TRY(const net::ParsedUrl manifest_address, validate_update_url(manifest_url, "manifesto"));

  // Trimmed again because validate_update_url trims only its own view, and the request must go to
  // the same text that was validated.
  net::HttpRequest request = net::http_get(common::trimmed(manifest_url));
  request.time_limit = context.limits.manifest_time_limit;
  request.max_response_bytes = context.limits.manifest_max_bytes;
  request.max_redirects = kMaxUpdateRedirects;
  KALVO_TRY(const net::HttpResponse response, send_update_request(context, request, kCheckFailed));
  if (!response.is_success())
    return net::http_status_failure(response);

  // Cleaning the body first gives the reader well-formed UTF-8, so a stray byte inside a text
  // field appears as U+FFFD.
  auto read = records::read_update_manifest(utf8_lossy(response.body));
  if (!read)
    return update_failure(fmt::format("Manifesto de atualização inválido: {}", read.error()));
  records::UpdateManifest manifest = std::move(read).value();

  if (common::is_blank(manifest.latestVersion))
    return update_failure("O manifesto de atualização não contém latestVersion.");
  if (common::is_blank(manifest.downloadUrl))
    return update_failure("O manifesto de atualização não contém downloadUrl.");
  // Only validity is tested; the normalised digest is dropped, so whoever compares it with a
  // computed one must normalise it again.
  KALVO_CHECK(normalize_sha256_hex(manifest.sha256));
  // A missing size passes both tests. A stated size must be at least 1 and may equal the limit.
  if (manifest.sizeBytes && *manifest.sizeBytes == 0)
    return update_failure("O manifesto de atualização contém sizeBytes inválido.");
  if (manifest.sizeBytes && *manifest.sizeBytes > context.limits.installer_size_limit)
    return update_failure("Instalador informado excede o limite de 250 MB.");
  // The comparison uses the manifest address as requested, so a redirect followed while fetching
  // does not change which host the installer must match.
  KALVO_TRY(const net::ParsedUrl installer_address,
            validate_update_url(manifest.downloadUrl, "instalador"));
  // Host names compare without ASCII case, as a normalising parser would have written both.
  if (!common::ascii_iequals(installer_address.host, manifest_address.host) ||
      port_or_default(installer_address) != port_or_default(manifest_address))
    return update_failure("O instalador precisa estar no mesmo domínio HTTPS do update.json.");
  return manifest;
}

Result<std::string> normalize_sha256_hex(std::string_view digest) {
  std::string normal = common::ascii_lowercase(common::trim(digest));
  bool valid = normal.size() == 64;
  for (char c : normal)
    valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!valid)
    return update_failure("O manifesto de atualização não contém um SHA-256 válido do instalador.");
  return normal;
}

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  text = common::trim(text);
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  // A pre-release label ranks no higher than its release: "0.1.44-rc.1" must not be offered to
  // 0.1.44 as a newer version, so nothing from the first "-" on counts.
  text = text.substr(0, text.find('-'));
  std::vector<std::uint64_t> parts;
  // Each pass adds one number, including for an empty piece, so "1.2." gives {1, 2, 0}.
  for (;;) {
    const std::size_t end = text.find_first_of(".+");
    const std::string_view piece = text.substr(0, end);
    std::size_t digits = 0;
    while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9')
      ++digits;
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(piece.data(), piece.data() + digits, number);
    // from_chars leaves number at 0 on overflow or without digits. Text after the digits is
    // ignored: "12b" counts as 12.
    parts.push_back(digits > 0 && error == std::errc() ? number : 0);
    if (end == std::string_view::npos)
      return parts;
    text.remove_prefix(end + 1);
  }
}

VersionOrder compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version_parts(a);
  const auto right = parse_version_parts(b);
  // Parts compare as numbers from the left and the first difference decides: 0.1.10 is greater
  // than 0.1.9 because 10 exceeds 9 at the third position.
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y)
      return x < y ? VersionOrder::less : VersionOrder::greater;
  }
  return VersionOrder::equal;
}

Result<records::UpdateStatus> check_for_app_update(const Context& context) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.settings));
  records::UpdateStatus status;
  status.ok = true;
  status.checkedAt = common::format_rfc3339_utc(context.clock.now());
  status.currentVersion = std::string(kCurrentVersion);
  if (!config.updates.enabled) {
    status.message = "A verificação de atualização está desativada.";
    return status;
  }

  KALVO_TRY(records::UpdateManifest manifest,
            fetch_update_manifest(context, update_manifest_url(context, config)));
  // Strictly greater, so a manifest naming the same or an older version offers nothing.
  status.updateAvailable =
      compare_versions(manifest.latestVersion, kCurrentVersion) == VersionOrder::greater;
  // Without a stated minimum nothing is required. This flag is worked out separately from
  // updateAvailable.
  status.required =
      manifest.minimumSupportedVersion &&
      compare_versions(kCurrentVersion, *manifest.minimumSupportedVersion) == VersionOrder::less;
  // Tested first because both flags can hold: with 0.1.40 running, minimum 0.1.42 and latest
  // 0.1.44, the message must say that the version is no longer supported.
  if (status.required)
    status.message = fmt::format("A versão {} não é mais compatível. Atualize para {}.",
                                 kCurrentVersion, manifest.latestVersion);
  else if (status.updateAvailable)
    status.message = fmt::format("Nova versão {} disponível. O Kalvo pode atualizar a versão "
                                 "instalada e reabrir automaticamente.",
                                 manifest.latestVersion);
  else
    status.message = "O Kalvo está atualizado.";
  // The moves come last because the comparisons and messages above still read these manifest
  // fields.
  status.latestVersion = std::move(manifest.latestVersion);
  status.minimumSupportedVersion = std::move(manifest.minimumSupportedVersion);
  status.downloadUrl = std::move(manifest.downloadUrl);
  status.releaseNotes = std::move(manifest.releaseNotes);
  return status;
}

} // namespace kalvo::update
