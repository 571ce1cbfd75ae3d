#include "platform/asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::platform {
namespace {

std::vector<unsigned char> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

class AssetStoreTest : public ::testing::Test {
protected:
  const std::string page = "<!doctype html><title>Kalvo</title>";
  const std::string icon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0');
  const std::vector<unsigned char> page_bytes = compress(page);
  const std::vector<unsigned char> icon_bytes = compress(icon);
  const std::vector<EmbeddedAsset> assets = {
      {"/index.html", "text/html", page_bytes, page.size()},
      {"/favicon.png", "image/png", icon_bytes, icon.size()},
      {"/favicon-256.png", "image/png", icon_bytes, icon.size()},
  };
  AssetStore store{assets};
};

TEST_F(AssetStoreTest, FindsAssetsByRequestPath) {
  struct Case {
    const char* name;
    const char* path;
    const char* found; // null: not found
  };
  const Case cases[] = {
      {"root is the page", "/", "/index.html"},       {"empty path is the page", "", "/index.html"},
      {"exact path", "/favicon.png", "/favicon.png"}, {"no prefix match", "/favicon", nullptr},
      {"case sensitive", "/Index.html", nullptr},     {"no parent walk", "/../index.html", nullptr},
      {"unknown", "/assets/missing.js", nullptr},
  };
  for (const auto& c : cases) {
    const auto* asset = store.find(c.path);
    if (c.found) {
      ASSERT_NE(asset, nullptr) << c.name;
      EXPECT_EQ(asset->path, c.found) << c.name;
    } else {
      EXPECT_EQ(asset, nullptr) << c.name;
    }
  }
}

TEST_F(AssetStoreTest, ExpandsStoredBytesIncludingSharedCopies) {
  auto html = AssetStore::read(*store.find("/"));
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(*html, page);
  for (const char* path : {"/favicon.png", "/favicon-256.png"}) {
    auto png = AssetStore::read(*store.find(path));
    ASSERT_TRUE(png) << path;
    EXPECT_EQ(*png, icon) << path;
  }
}

TEST_F(AssetStoreTest, RefusesDamagedOrMisrecordedBytes) {
  auto truncated = page_bytes;
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    EmbeddedAsset asset;
  };
  const Case cases[] = {
      {"truncated stream", {"/index.html", "text/html", truncated, page.size()}},
      {"recorded size too small", {"/index.html", "text/html", page_bytes, page.size() - 1}},
      {"recorded size too large", {"/index.html", "text/html", page_bytes, page.size() + 1}},
  };
  for (const auto& c : cases) {
    auto read = AssetStore::read(c.asset);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), "embedded asset /index.html is damaged") << c.name;
  }
}

TEST_F(AssetStoreTest, AnswersEveryRequestWithThePolicy) {
  auto truncated = page_bytes;
  truncated.resize(truncated.size() / 2);
  const std::vector<EmbeddedAsset> damaged = {{"/index.html", "text/html", truncated, page.size()}};
  const AssetStore damaged_store{damaged};
  struct Case {
    const char* name;
    const AssetStore& assets;
    const char* path;
    int status;
    std::string content_type;
    std::string body;
    std::string problem;
  };
  const Case cases[] = {
      {"the page", store, "/", 200, "text/html", page, ""},
      {"an icon", store, "/favicon.png", 200, "image/png", icon, ""},
      {"an unknown path", store, "/missing.js", 404, "text/plain", "", ""},
      {"outside the origin", store, nullptr, 404, "text/plain", "", ""},
      {"a damaged asset", damaged_store, "/index.html", 500, "text/plain", "",
       "embedded asset /index.html is damaged"},
  };
  for (const auto& c : cases) {
    const auto answer = answer_asset_request(c.assets, c.path, "default-src 'self'");
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.content_type, c.content_type) << c.name;
    EXPECT_EQ(answer.content_security_policy, "default-src 'self'") << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_EQ(answer.problem, c.problem) << c.name;
  }
}

} // namespace
} // namespace kalvo::platform
