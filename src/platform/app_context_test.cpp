#include "platform/app_context.h"

#include <gtest/gtest.h>

namespace kalvo::platform {
namespace {

TEST(AppContext, DescribesTheWindowAndThePagePolicy) {
  const auto context = build_app_context({});
  EXPECT_EQ(context.identity.product_name, "Kalvo");
  EXPECT_EQ(context.identity.version, "0.1.44");
  EXPECT_EQ(context.identity.package_name, "kalvo");
  EXPECT_FALSE(context.identity.identifier.empty());
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Kalvo");
  EXPECT_EQ(context.window.page, "/index.html");
  EXPECT_EQ(context.window.width, 1440);
  EXPECT_EQ(context.window.height, 900);
  EXPECT_EQ(context.window.min_width, 1024);
  EXPECT_EQ(context.window.min_height, 720);
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; "
            "img-src 'self' kalvo://localhost data: https: http:; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; "
            "connect-src 'self' kalvo://localhost https://accounts.google.com "
            "https://oauth2.googleapis.com; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
}

} // namespace
} // namespace kalvo::platform
