#include "platform/app_context.h"

#include "common/build_settings.h"

#include <fmt/format.h>

#ifndef KALVO_APP_IDENTIFIER
#error "KALVO_APP_IDENTIFIER must be defined by the build"
#endif
#ifndef KALVO_COMPANY_NAME
#error "KALVO_COMPANY_NAME must be defined by the build"
#endif

namespace kalvo::platform {

std::string content_security_policy() {
  // Scripts fall back to default-src. The page's own images, requests and bridge all live on its
  // origin; Google's sign-in and token endpoints are the only other addresses it may call. Pictures
  // the person chooses (logos, backgrounds) come in as data, so no local file is ever a picture of
  // the page; remote pictures are the quoted mail's, once its reader allowed them.
  return fmt::format("default-src 'self'; "
                     "img-src 'self' {0} data: https: http:; "
                     "style-src 'self' 'unsafe-inline'; "
                     "font-src 'self'; "
                     "connect-src 'self' {0} https://accounts.google.com "
                     "https://oauth2.googleapis.com; "
                     "object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
                     kAppOrigin);
}

AppIdentity app_identity() {
  return AppIdentity{
      .product_name = "Kalvo",
      .version = common::kAppVersion,
      .identifier = KALVO_APP_IDENTIFIER,
      .package_name = "kalvo",
      .authors = KALVO_COMPANY_NAME,
      .description = "Kalvo, cliente profissional de e-mail para Windows",
  };
}

AppContext build_app_context(std::span<const EmbeddedAsset> assets) {
  AppContext context;
  context.identity = app_identity();
  context.window = WindowConfig{
      .label = "main",
      .title = "Kalvo",
      .page = "/index.html",
      .width = 1440,
      .height = 900,
      .min_width = 1024,
      .min_height = 720,
  };
  context.content_security_policy = content_security_policy();
  context.assets = assets;
  return context;
}

} // namespace kalvo::platform
