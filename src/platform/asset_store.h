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

// The page origin's answer to one request, whoever serves it (the desktop's scheme handler, the
// browser tests' host). Every answer carries the page's content security policy.
struct AssetResponse {
  int status = 404;
  std::string_view reason = "Not Found";
  std::string content_type = "text/plain";
  std::string content_security_policy;
  std::string body;
  // Why a stored asset could not be served (status 500); empty otherwise.
  std::string problem;
};

// `request_path` is null for a request outside the page's origin, which is answered 404.
AssetResponse answer_asset_request(const AssetStore& assets, const char* request_path,
                                   std::string_view content_security_policy);

} // namespace kalvo::platform
