/*
 * Sends a built message through the Gmail API and records it in the cache as sent mail. The steps
 * run strictly in order: access token, upload, reading of the reply, cache write. Each failure
 * returns at once, so a copy is written only after Gmail has accepted the message.
 */
#include "modules/gmail_api/gmail_send.h"

#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "common/time.h"
#include "modules/db/message_store.h"
#include "modules/gmail_api/gmail_client.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/google/tokens.h"
#include "modules/mime/preview.h"
#include "modules/net/base64.h"
#include "modules/settings/data_folder.h"
#include "modules/smtp/sending.h"

namespace kalvo::gmail_api {

Result<records::SendEmailResult>
send_gmail_message(const google::Context& context, const records::MailAccount& account,
                   const mime::BuiltMessage& message, const records::SendEmailRequest& request,
                   const std::vector<std::string>& recipients, const common::UuidSource& new_uuid) {
  KALVO_TRY(const std::string token, google::get_google_access_token(context, account));
  // URL-safe Base64 never needs escaping inside a JSON string.
  std::string body = "{\"raw\":\"";
  body += net::base64url_encode(message.with_bcc);
  body += "\"}";
  auto reply = post_gmail_json(context, token, gmail_url(context, "/users/me/messages/send"),
                               std::move(body));
  if (!reply)
    return to_error(reply.error());
  auto sent = records::read_gmail_send_response_value(reply.value());
  if (!sent)
    return to_error(
        GmailApiError{.kind = GmailApiErrorKind::invalid_response, .text = sent.error()});

  // One reading of the clock serves both the copy and the returned result, so their times agree.
  const std::string sent_at = common::format_rfc3339_utc(context.clock.now());
  // A reply of {} reads as a blank id and is still a success; the new id then keeps such copies
  // apart.
  const std::string gmail_id = common::is_blank(sent->id) ? new_uuid() : sent->id;
  records::CachedMessage copy = smtp::make_sent_copy(account, request, recipients, sent_at, "");
  copy.id = fmt::format("{}:sent:gmail:{}", account.id, gmail_id);
  // Like the SMTP copy's, in characters as every Gmail preview is counted.
  copy.bodyPreview = mime::make_html_preview(request.body, mime::PreviewCut::characters);
  // The mail has already gone here, so a caller that repeats the call after this failure sends it
  // twice.
  KALVO_CHECK(db::upsert_cached_message(
      settings::resolve_cache_database_path(context.settings.environment).string(), copy));
  return records::SendEmailResult{copy.id, sent_at, recipients, std::string(kGmailSentMessage)};
}

} // namespace kalvo::gmail_api
