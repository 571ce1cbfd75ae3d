#pragma once

// The built web interface, compressed into the executable at build time (generated source).

#include "platform/embedded_asset.h"

#include <span>

namespace kalvo::platform {

std::span<const EmbeddedAsset> embedded_ui_assets();

} // namespace kalvo::platform
