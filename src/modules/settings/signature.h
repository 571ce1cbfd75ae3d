#pragma once

// The account's HTML signature as one self-contained fragment with inline styles: an optional
// logo block beside the text block, placed by the signature's offsets. Every number is bounded
// before it reaches a style and every value that is not HTML itself is escaped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/mail_results.h"
#include "records/signature_records.h"

namespace kalvo::settings {

// "&", "<", ">", the double quote and the apostrophe as entities; "&" first.
std::string escape_html(std::string_view text);

// A trimmed decimal integer with an optional sign, clamped to -600..600; 0 for anything else.
std::int32_t parse_signature_offset(std::string_view text);

// The account's signature when its `signatureId` names one, else the first signature whose
// `accountId` is the argument; none otherwise.
const records::SignatureConfig* choose_account_signature(const records::AppConfig& config,
                                                         std::string_view account_id);

std::string render_signature_html(const records::SignatureConfig& signature);

// Loads "config.json" and renders the chosen signature; html "" without one.
Result<records::RenderedSignature> render_signature_for_account(const Context& context,
                                                                const std::string& account_id);

} // namespace kalvo::settings
