/*
 * Builds the HTML signature of an account from the configuration. The account's signature is
 * chosen first, then its text fields are turned into bounded numbers or escaped strings and put
 * into fixed markup. Numbers are stored as free text, so the parsers never fail outwards: unusable
 * text becomes a default, zero or an automatic height.
 */
#include "modules/settings/signature.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "common/text.h"
#include "modules/settings/config_store.h"

namespace kalvo::settings {
namespace {

// An unsigned 16-bit decimal number, a leading "+" allowed.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  // Trimming happens once, before the sign is removed, so "+ 5" is refused.
  text = common::trim(text);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text and fit 16 bits: "12px" stops early and "65536" is out of
  // range, and both give no value.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Clamping applies to numbers that parse; the rest take the fallback. For a size with 8, 72 and
// 14, "100" gives 72 and "4" gives 8, but "12px" and "70000" give 14.
int clamped_or(std::string_view text, int low, int high, int fallback) {
  const auto value = parse_u16(text);
  return value ? std::clamp<int>(*value, low, high) : fallback;
}

} // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::int32_t parse_signature_offset(std::string_view text) {
  text = common::trim(text);
  // from_chars takes a "-" but not a "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its plus and be read as -5.
    if (!text.empty() && text.front() == '-')
      return 0;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return 0;
  // Applies to what fits 32 bits: "900" becomes 600, while "9999999999" has already returned 0
  // above.
  return std::clamp<std::int32_t>(value, -600, 600);
}

// The result points into `config`, so it is valid only while that object lives and its signatures
// are not changed.
const records::SignatureConfig* choose_account_signature(const records::AppConfig& config,
                                                         std::string_view account_id) {
  const auto& signatures = config.signatures;
  const auto account =
      std::find_if(config.accounts.begin(), config.accounts.end(),
                   [&](const records::MailAccount& a) { return a.id == account_id; });
  // A signatureId that names no existing signature is not an error: the search goes on by owner
  // below, as it does for an unknown account.
  if (account != config.accounts.end() && account->signatureId) {
    const auto named =
        std::find_if(signatures.begin(), signatures.end(), [&](const records::SignatureConfig& s) {
          return s.id == *account->signatureId;
        });
    if (named != signatures.end())
      return &*named;
  }
  const auto owned =
      std::find_if(signatures.begin(), signatures.end(),
                   [&](const records::SignatureConfig& s) { return s.accountId == account_id; });
  return owned != signatures.end() ? &*owned : nullptr;
}

std::string render_signature_html(const records::SignatureConfig& signature) {
  // The signature's own html goes in as markup; the font and colour are escaped because they stand
  // inside a quoted attribute.
  const std::string body = fmt::format(
      "<div data-signature-body=\"true\" style=\"display:inline-block;max-width:100%;"
      "margin-left:{}px;margin-top:{}px;font-family:{};color:{};font-size:{}px;"
      "line-height:1.4;\">{}</div>",
      parse_signature_offset(signature.bodyOffsetX), parse_signature_offset(signature.bodyOffsetY),
      escape_html(common::trim(signature.fontFamily)), escape_html(common::trim(signature.color)),
      clamped_or(signature.size, 8, 72, 14), signature.html);
  const std::string_view logo_path = common::trim(signature.logoPath);
  // Without a logo the text block is returned alone, without the root wrapper.
  if (logo_path.empty())
    return body;
  const int width = clamped_or(signature.logoWidth, 20, 1200, 180);
  const auto height = parse_u16(signature.logoHeight);
  std::string height_attribute;
  // An unusable height keeps the image's proportions: no height attribute and "height:auto". A
  // usable one sets both, so "5" gives height="20" and "20px".
  std::string height_css = "auto";
  if (height) {
    const int h = std::clamp<int>(*height, 20, 1200);
    height_attribute = fmt::format(" height=\"{}\"", h);
    height_css = fmt::format("{}px", h);
  }
  const std::string logo = fmt::format(
      "<div data-signature-logo=\"true\" style=\"display:inline-block;max-width:100%;"
      "margin-left:{}px;margin-top:{}px;\"><img src=\"{}\" alt=\"\" width=\"{}\"{} "
      "style=\"display:block;width:{}px;height:{};max-width:100%;margin-bottom:10px;"
      "object-fit:contain;\" /></div>",
      parse_signature_offset(signature.logoOffsetX), parse_signature_offset(signature.logoOffsetY),
      escape_html(logo_path), width, height_attribute, width, height_css);
  return "<div data-signature-root=\"true\" style=\"display:inline-block;max-width:100%;"
         "vertical-align:top;\">" +
         logo + body + "</div>";
}

Result<records::RenderedSignature> render_signature_for_account(const Context& context,
                                                                const std::string& account_id) {
  KALVO_TRY(const records::AppConfig config, load_app_config(context));
  records::RenderedSignature rendered{account_id, std::nullopt, ""};
  // Without a signature the result keeps the account id, an absent signatureId and empty html, and
  // still counts as success.
  if (const records::SignatureConfig* signature = choose_account_signature(config, account_id)) {
    rendered.signatureId = signature->id;
    rendered.html = render_signature_html(*signature);
  }
  return rendered;
}

} // namespace kalvo::settings
