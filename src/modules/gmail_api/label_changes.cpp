/*
 * Turns a change to a cached message into Gmail requests: the cache id is reduced to a bare Gmail
 * id, an access token is obtained, and a modify, trash, untrash or DELETE request follows. The
 * functions that take an access token are the lower layer and expect the bare id; those that take
 * an account resolve id and token first, then call down. A move to a label of the account is
 * handed to move_gmail_message_to_label instead. No state is kept between calls, and a step that
 * fails ends the operation there.
 */
#include "modules/gmail_api/label_changes.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "modules/gmail_api/gmail_client.h"
#include "modules/gmail_api/label_folders.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/google/google_answer.h"
#include "modules/google/tokens.h"
#include "modules/net/http.h"
#include "modules/net/url.h"
#include "records/json/writer.h"

namespace kalvo::gmail_api {
namespace {

using Labels = std::vector<std::string>;

// Appends to `out`, so the whole body grows in one string. The quotes around a label come from
// write_json_escaped_string: two labels give ["INBOX","TRASH"], an empty list gives [].
void write_label_array(std::string& out, const Labels& labels) {
  out += '[';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0)
      out += ',';
    records::json::write_json_escaped_string(out, labels[i]);
  }
  out += ']';
}

// The Gmail id of the message and a token for the account, in that order: a cache id of another
// form fails with `invalid_text` before the credential store is read.
struct Target {
  // The bare id, such as m1 for acc:inbox:gmail:m1, not yet percent-encoded.
  std::string gmail_id;
  std::string token;
};

// The caller supplies `invalid_text` so that a refusal names the operation that was asked for.
Result<Target> open_target(const google::Context& context, const records::MailAccount& account,
                           std::string_view message_id, std::string_view invalid_text) {
  auto gmail_id = parse_gmail_message_id(account.id, message_id);
  if (!gmail_id)
    return fail(ErrorKind::invalid_input, std::string(invalid_text));
  KALVO_TRY(std::string token, google::get_google_access_token(context, account));
  return Target{std::move(*gmail_id), std::move(token)};
}

// The tests compare these texts word for word, so a new wording has to be changed there too.
constexpr std::string_view kInvalidMove = "Mensagem do Gmail inválida para mover.";
constexpr std::string_view kInvalidDelete = "Mensagem do Gmail inválida para excluir.";
constexpr std::string_view kInvalidRead = "Mensagem do Gmail inválida para alterar a leitura.";
constexpr std::string_view kInvalidStar = "Mensagem do Gmail inválida para alterar o sinalizador.";

} // namespace

Result<void> modify_gmail_message_labels(const google::Context& context,
                                         std::string_view access_token, std::string_view gmail_id,
                                         const Labels& add, const Labels& remove) {
  // Adding SPAM and removing INBOX and TRASH gives
  // {"addLabelIds":["SPAM"],"removeLabelIds":["INBOX","TRASH"]}.
  std::string body = "{\"addLabelIds\":";
  write_label_array(body, add);
  body += ",\"removeLabelIds\":";
  write_label_array(body, remove);
  body += '}';
  // The id is encoded because a slash in it would otherwise split the path: a/b becomes a%2Fb.
  auto reply = post_gmail_json(context, access_token,
                               gmail_url(context, fmt::format("/users/me/messages/{}/modify",
                                                              net::percent_encode(gmail_id))),
                               std::move(body));
  // The answer's content is dropped, but post_gmail_json fails on a success body that is not JSON,
  // so such an answer still ends here as an error.
  if (!reply)
    return to_error(reply.error());
  return {};
}

Result<void> move_gmail_message(const google::Context& context, const records::MailAccount& account,
                                std::string_view message_id, std::string_view current_folder,
                                std::string_view destination) {
  const bool system_folder = destination == "spam" || destination == "trash" ||
                             destination == "inbox" || destination == "archive" ||
                             destination == "important";
  if (!system_folder) {
    // The parsed id is thrown away, since the call below takes the cache id itself. The check
    // gives a bad id the move text before a token is needed.
    if (!parse_gmail_message_id(account.id, message_id))
      return fail(ErrorKind::invalid_input, std::string(kInvalidMove));
    KALVO_CHECK(move_gmail_message_to_label(context, account, message_id, destination));
    return {};
  }
  KALVO_TRY(const Target target, open_target(context, account, message_id, kInvalidMove));
  // INBOX and TRASH are removed with the same request, so the message does not stay in either
  // folder beside SPAM.
  if (destination == "spam")
    return modify_gmail_message_labels(context, target.token, target.gmail_id, {"SPAM"},
                                       {"INBOX", "TRASH"});
  if (destination == "trash")
    return post_gmail_message_action(context, target.token, target.gmail_id, "trash");
  if (destination == "inbox") {
    // Gmail keeps a trashed message out of every label change until it is untrashed.
    if (current_folder == "trash")
      KALVO_CHECK(post_gmail_message_action(context, target.token, target.gmail_id, "untrash"));
    // TRASH is listed even after an untrash, so the body is the same for every `current_folder`.
    // If this request fails after the untrash, the message stays untrashed.
    return modify_gmail_message_labels(context, target.token, target.gmail_id, {"INBOX"},
                                       {"SPAM", "TRASH"});
  }
  if (destination == "archive") {
    // Archived has no label of its own: it is the absence of INBOX. IMPORTANT goes only when the
    // message is moved out of that folder, so from "important" three labels are removed and from
    // "inbox" two.
    Labels remove{"INBOX", "SPAM"};
    if (current_folder == "important")
      remove.emplace_back("IMPORTANT");
    return modify_gmail_message_labels(context, target.token, target.gmail_id, {}, remove);
  }
  // Only "important" gets this far. A name added to `system_folder` without a branch above would
  // also land here and be marked important. INBOX is kept.
  return modify_gmail_message_labels(context, target.token, target.gmail_id, {"IMPORTANT"}, {});
}

Result<void> trash_gmail_message(const google::Context& context,
                                 const records::MailAccount& account, std::string_view message_id,
                                 bool permanent) {
  KALVO_TRY(const Target target, open_target(context, account, message_id, kInvalidDelete));
  if (permanent)
    return delete_gmail_message(context, target.token, target.gmail_id);
  return post_gmail_message_action(context, target.token, target.gmail_id, "trash");
}

Result<void> set_gmail_message_read(const google::Context& context,
                                    const records::MailAccount& account,
                                    std::string_view message_id, bool read) {
  KALVO_TRY(const Target target, open_target(context, account, message_id, kInvalidRead));
  if (read)
    return modify_gmail_message_labels(context, target.token, target.gmail_id, {}, {"UNREAD"});
  return modify_gmail_message_labels(context, target.token, target.gmail_id, {"UNREAD"}, {});
}

Result<void> set_gmail_message_starred(const google::Context& context,
                                       const records::MailAccount& account,
                                       std::string_view message_id, bool starred) {
  KALVO_TRY(const Target target, open_target(context, account, message_id, kInvalidStar));
  if (starred)
    return modify_gmail_message_labels(context, target.token, target.gmail_id, {"STARRED"}, {});
  // Not the mirror of starring, which leaves IMPORTANT alone: starring an important message and
  // then unstarring it takes it out of the important folder too.
  return modify_gmail_message_labels(context, target.token, target.gmail_id, {},
                                     {"STARRED", "IMPORTANT"});
}

Result<void> delete_gmail_message(const google::Context& context, std::string_view access_token,
                                  std::string_view gmail_id) {
  // Built here instead of through a JSON helper because a successful DELETE is judged by its
  // status alone and may have no body, as with 204.
  net::HttpRequest request = google::detail::google_request(
      net::http_delete(
          gmail_url(context, fmt::format("/users/me/messages/{}", net::percent_encode(gmail_id)))),
      context.gmail_limits);
  request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  auto response = context.http.send(std::move(request));
  if (!response)
    return to_error(GmailApiError{.kind = GmailApiErrorKind::transport,
                                  .text = response.error(),
                                  .transport_kind = response.error_kind()});
  // A message that is gone already is what the caller asked for.
  if (response->is_success() || response->status == 404)
    return {};
  // An unreadable body is passed on as empty text, so the error still carries the status, only
  // without a detail.
  return to_error(GmailApiError{.kind = GmailApiErrorKind::status,
                                .status = response->status,
                                .text = extract_google_api_error_message(response->body_unreadable
                                                                             ? std::string_view()
                                                                             : response->body)});
}

Result<void> delete_gmail_messages_permanently(const google::Context& context,
                                               const records::MailAccount& account,
                                               const std::vector<std::string>& message_ids) {
  KALVO_TRY(const std::string token, google::get_google_access_token(context, account));
  // The same message can be listed under several folders: acc:trash:gmail:m1 and
  // acc:inbox:gmail:m1 both give m1 and become one entry. The set also makes the requests go out
  // in id order, not list order.
  std::set<std::string> gmail_ids;
  for (const std::string& message_id : message_ids) {
    if (auto gmail_id = parse_gmail_message_id(account.id, message_id))
      gmail_ids.insert(std::move(*gmail_id));
  }
  // The same list can be run again after a failure, because ids deleted the first time answer 404,
  // which counts as success.
  for (const std::string& gmail_id : gmail_ids)
    KALVO_CHECK(delete_gmail_message(context, token, gmail_id));
  return {};
}

} // namespace kalvo::gmail_api
