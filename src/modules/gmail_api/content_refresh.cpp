/*
 * Fetches one Gmail message in full, picks the text to show, and writes the result over the cached
 * copy. The id is checked first, then a token is obtained and the message converted to a record;
 * choose_body may replace the converted body, fetching parts as needed. Pictures the body refers
 * to by content id are put in as data URIs before the preview is derived. The database is written
 * last, so a failed fetch leaves the cached message as it was.
 */
#include "modules/gmail_api/content_refresh.h"

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/message_store.h"
#include "modules/gmail_api/gmail_attachments.h"
#include "modules/gmail_api/gmail_client.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/google/tokens.h"
#include "modules/net/url.h"
#include "modules/settings/data_folder.h"

namespace kalvo::gmail_api {
namespace {

// Builds the result in a second string, so the tail is not shifted at each match and inserted text
// is never searched again, even if it contains `from`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` would match at the same place for ever.
  if (from.empty())
    return;
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  // Still 0 only when nothing matched: a match at position 0 already moves start to from.size(),
  // which is at least 1.
  if (start == 0)
    return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// The body a refresh shows: the first HTML part that is HTML, else the first plain text part
// that is not raw headers, fetching parts Gmail keeps apart; else what the conversion chose.
Result<std::optional<std::string>> choose_body(const google::Context& context,
                                               const records::GmailMessage& message,
                                               const records::CachedMessage& built,
                                               std::string_view access_token,
                                               std::string_view gmail_id) {
  // Each lookup yields one text, from the first part of that type that has one. If that text fails
  // its test, the search moves on to the next source, not to another part of the same type.
  if (message.payload) {
    KALVO_TRY(auto html, decode_part_body_fetching(context, *message.payload, "text/html",
                                                   access_token, gmail_id));
    if (html && looks_like_html(*html) && !common::is_blank(*html))
      return html;
    KALVO_TRY(auto plain, decode_part_body_fetching(context, *message.payload, "text/plain",
                                                    access_token, gmail_id));
    if (plain && !looks_like_mime_headers(*plain) && !common::is_blank(*plain))
      return plain;
  }
  if (built.body)
    return built.body;
  if (!common::is_blank(message.snippet))
    return std::optional<std::string>(message.snippet);
  return std::optional<std::string>();
}

} // namespace

Result<records::CachedMessage> refresh_gmail_message_content(const google::Context& context,
                                                             const records::MailAccount& account,
                                                             const std::string& message_id,
                                                             const std::string& folder_id) {
  // Checked before the token and the fetch, so a bad id costs no request.
  const auto gmail_id = parse_gmail_message_id(account.id, message_id);
  if (!gmail_id)
    return fail(ErrorKind::invalid_input, "Mensagem do Gmail inválida para atualização.");
  KALVO_TRY(const auto token, google::get_google_access_token(context, account));
  KALVO_TRY(const auto message,
            to_result(get_gmail_message_json(
                context, token,
                gmail_url(context, fmt::format("/users/me/messages/{}?format=full",
                                               net::percent_encode(*gmail_id))))));

  auto record =
      build_cached_message_from_gmail(account, message_id, folder_id, message, true, context.clock);
  KALVO_TRY(auto text, choose_body(context, message, record.message, token, *gmail_id));
  if (text) {
    // Pictures are fetched only for text with both angle brackets, a cheap sign of markup; plain
    // text has no place for an image.
    if (message.payload && text->find('<') != std::string::npos &&
        text->find('>') != std::string::npos) {
      InlinePictures pictures;
      KALVO_CHECK(inline_gmail_cid_images(context, *message.payload, token, *gmail_id, pictures));
      // For content id "logo" this replaces cid:logo, cid:<logo> and their upper-case forms. The
      // form is chosen at run time, hence fmt::runtime.
      for (const auto& [content_id, uri] : pictures)
        for (std::string_view form : {"cid:{}", "cid:<{}>", "CID:{}", "CID:<{}>"})
          replace_all(*text, fmt::format(fmt::runtime(form), content_id), uri);
    }
    // The preview must be taken before the next line moves the text away.
    record.message.bodyPreview = html_to_plain_text(*text);
    record.message.body = std::move(*text);
  }

  const std::string database =
      settings::resolve_cache_database_path(context.settings.environment).string();
  KALVO_CHECK(db::upsert_cached_message(database, record.message));
  if (record.message.hasAttachments)
    KALVO_CHECK(db::store_message_attachments(database, message_id, record.attachments));
  return std::move(record.message);
}

} // namespace kalvo::gmail_api
