#pragma once

// Looks up and expands the embedded web assets for the page's requests.

#include "common/result.h"
#include "platform/embedded_asset.h"

#include <span>
#include <string>
#include <string_view>

namespace kalvo::platform {

class AssetStore {
public:
  explicit AssetStore(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The asset a request path names: "/" is the page itself. Null when there is none.
  const EmbeddedAsset* find(std::string_view request_path) const;

  // The asset's bytes, expanded. Fails when the stored bytes do not expand to the recorded size.
  static Result<std::string> read(const EmbeddedAsset& asset);

private:
  std::span<const EmbeddedAsset> assets_;
};

} // namespace kalvo::platform
