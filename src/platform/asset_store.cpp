#include "platform/asset_store.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace kalvo::platform {

const EmbeddedAsset* AssetStore::find(std::string_view request_path) const {
  if (request_path.empty() || request_path == "/")
    request_path = "/index.html";
  for (const auto& asset : assets_) {
    if (asset.path == request_path)
      return &asset;
  }
  return nullptr;
}

Result<std::string> AssetStore::read(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  // One extra byte of room would let an over-long stream through unnoticed; the exact size makes
  // BrotliDecoderDecompress fail on it instead.
  auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return fail(fmt::format("embedded asset {} is damaged", asset.path));
  return out;
}

AssetResponse answer_asset_request(const AssetStore& assets, const char* request_path,
                                   std::string_view content_security_policy) {
  AssetResponse response;
  response.content_security_policy = std::string(content_security_policy);
  const EmbeddedAsset* asset = request_path ? assets.find(request_path) : nullptr;
  if (!asset)
    return response;
  auto read = AssetStore::read(*asset);
  if (!read) {
    response.status = 500;
    response.reason = "Internal Server Error";
    response.problem = std::move(read).error();
    return response;
  }
  response.status = 200;
  response.reason = "OK";
  response.content_type = std::string(asset->mime_type);
  response.body = std::move(*read);
  return response;
}

} // namespace kalvo::platform
