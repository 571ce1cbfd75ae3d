/*
 * Hands an address to the desktop's default handler once is_external_uri has accepted it; a
 * refused address or a failed launch comes back as a failed Result.
 */
#include "platform/external_uri.h"

#include "platform/navigation_policy.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <string>

namespace kalvo::platform {

Result<void> open_in_browser(std::string_view uri) {
  if (!is_external_uri(uri))
    return fail(fmt::format("endereço não permitido para abrir fora do aplicativo: {}", uri));
  // GIO needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(uri);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(fmt::format("não foi possível abrir {}: {}", text, message));
  }
  return {};
}

} // namespace kalvo::platform
