/*
 * Turns one rule action into one MailBackend call. The move, copy, category and forward executors
 * first check the field they depend on and return an invalid_input error before the backend is
 * touched; the others go straight to their call. A forward takes a longer path: its request is put
 * together from the account, the message and the recipient by the build_forward functions, which
 * escape the message's header values for HTML. Nothing is kept between calls, so the order in
 * which a caller runs the executors matters only through the current folder it passes in.
 */
#include "modules/rule_actions/rule_executors.h"

#include <optional>

#include <fmt/format.h>

#include "common/text.h"

namespace kalvo::rule_actions {
namespace {

constexpr std::string_view kTrash = "trash";

// The trimmed destination, or the error of an action whose destination was never set.
Result<std::string> action_destination(const records::RuleAction& action) {
  // An unset targetRemoteId becomes an empty string here, so unset and blank values end in the
  // same error. targetFolderId is not used as a fallback.
  std::string destination = common::trimmed(action.targetRemoteId.value_or(std::string{}));
  if (destination.empty())
    return fail(ErrorKind::invalid_input, "A pasta de destino não foi configurada.");
  return destination;
}

// The first `count` characters of UTF-8 text, with the ASCII letters lower-cased.
std::string lowered_prefix(std::string_view text, std::size_t count) {
  std::string prefix;
  std::size_t pos = 0;
  // `count` counts characters while `pos` counts bytes: decode_utf8 moves `pos` past one character
  // and the slice since `start` is appended whole. Four characters of "Ação" therefore give the
  // six bytes of "ação", with no character cut in half.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    const std::size_t start = pos;
    common::decode_utf8(text, pos);
    prefix += common::ascii_lowercase(text.substr(start, pos - start));
  }
  return prefix;
}

} // namespace

Result<sync::MovedMessage> execute_move_to_folder_action(MailBackend& backend,
                                                         const records::MailAccount& account,
                                                         const records::CachedMessage& message,
                                                         const records::RuleAction& action,
                                                         std::string_view current_folder) {
  KALVO_TRY(const std::string destination, action_destination(action));
  return backend.move_message(account, message, current_folder, destination);
}

Result<void> execute_copy_to_folder_action(MailBackend& backend,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           const records::RuleAction& action,
                                           std::string_view current_folder) {
  KALVO_TRY(const std::string destination, action_destination(action));
  return backend.copy_message(account, message, current_folder, destination);
}

Result<sync::MovedMessage> execute_delete_action(MailBackend& backend,
                                                 const records::MailAccount& account,
                                                 const records::CachedMessage& message,
                                                 std::string_view current_folder) {
  KALVO_TRY(sync::MovedMessage moved, backend.trash_message(account, message, current_folder));
  // The folder the backend reported is overwritten, so a caller sees "trash" for every provider;
  // the other fields of the result stay as the backend filled them.
  moved.folder = std::string(kTrash);
  return moved;
}

Result<void> execute_mark_as_read_action(MailBackend& backend, const records::MailAccount& account,
                                         const records::CachedMessage& message,
                                         std::string_view current_folder, bool read) {
  return backend.set_message_read(account, message, current_folder, read);
}

Result<void> execute_mark_important_action(MailBackend& backend,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view current_folder) {
  // The flag is fixed to true: this action can mark a message but not take the mark away.
  return backend.set_message_important(account, message, current_folder, true);
}

Result<void> execute_apply_category_action(MailBackend& backend,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view current_folder,
                                           std::string_view category) {
  // Only a blank category is refused. Any other text goes on exactly as given, so spaces around it
  // would reach the backend; trimming is left to the caller.
  if (common::is_blank(category))
    return make_missing_category_error();
  return backend.apply_message_category(account, message, current_folder, category);
}

Result<void> execute_forward_action(MailBackend& backend, const records::MailAccount& account,
                                    const records::CachedMessage& message,
                                    const records::RuleAction& action, const SendClaim& claim) {
  std::string recipient = common::trimmed(action.forwardTo.value_or(std::string{}));
  if (recipient.empty())
    return fail(ErrorKind::invalid_input, "Informe o destinatário do encaminhamento.");
  // The claim is handed on and not called here, so a missing recipient returns above without it
  // being made. An error of the send leaves through KALVO_CHECK.
  KALVO_CHECK(backend.send_smtp_message(
      build_forward_request(account, message, std::move(recipient)), claim));
  return {};
}

Error make_missing_category_error() {
  return fail(ErrorKind::invalid_input, "Informe a categoria da regra.");
}

std::string escape_html_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // One pass over the bytes is enough: the four escaped characters are ASCII, and no byte of a
  // multi-byte UTF-8 character equals one of them. Since the output is not read again, "<" becomes
  // "&lt;" and its "&" is not escaped a second time. The single quote is copied, so the result
  // does not fit inside a single-quoted attribute.
  for (const char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

std::string build_forward_subject(std::string_view subject) {
  const std::string_view text = common::trim(subject);
  if (text.empty())
    return "Fwd: (sem assunto)";
  // The length check is in bytes and the prefix in characters; a text too short in characters just
  // fails the comparison. "FWD:Boleto" lowers to "fwd:" and is kept with its own casing, while
  // "Fw: Boleto" gives "fw: " and gets the prefix.
  if (text.size() >= 4 && lowered_prefix(text, 4) == "fwd:")
    return std::string(text);
  return fmt::format("Fwd: {}", text);
}

std::string build_forward_body(const records::CachedMessage& message) {
  // A body that is set wins even when it is empty; the preview serves only when there is none.
  const std::string& source = message.body ? *message.body : message.bodyPreview;
  // The order of the two characters does not matter, so "a > b < c" counts as HTML, while "a > b"
  // is text and goes into <pre>.
  const bool is_html =
      source.find('<') != std::string::npos && source.find('>') != std::string::npos;
  // The subject line shows the original subject with its outer spaces, unlike the forward's own
  // subject, which is trimmed.
  return fmt::format("<p>Encaminhado automaticamente por uma regra da KALVO.</p><hr>"
                     "<p><strong>De:</strong> {}<br><strong>Para:</strong> {}<br>"
                     "<strong>Assunto:</strong> {}<br><strong>Recebido em:</strong> {}</p>{}",
                     escape_html_text(message.fromAddr), escape_html_text(message.toAddr),
                     escape_html_text(message.subject), escape_html_text(message.receivedAt),
                     is_html ? source : fmt::format("<pre>{}</pre>", escape_html_text(source)));
}

records::SendEmailRequest build_forward_request(const records::MailAccount& account,
                                                const records::CachedMessage& message,
                                                std::string recipient) {
  // Designated initializers must follow the order in which SendEmailRequest declares its fields,
  // so a new field has to be added at its declared place.
  return records::SendEmailRequest{
      .accountId = account.id,
      .to = std::move(recipient),
      .cc = {},
      .bcc = {},
      .subject = build_forward_subject(message.subject),
      .body = build_forward_body(message),
      .attachments = {},
  };
}

} // namespace kalvo::rule_actions
