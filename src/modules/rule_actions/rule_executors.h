#pragma once

// The server half of each rule action. Each executor checks the action's own fields before any
// call, reaches the server only through the MailBackend (sync::MailServer, which chooses the
// account's provider and finds the message where it lies) and writes nothing to the cache; the
// caller mirrors a success there. Errors of the backend pass through unchanged.
//
// The current folder is where the rules have left the message so far: the folder the server is
// asked to find it in.

#include <string>
#include <string_view>

#include "common/result.h"
#include "modules/rule_actions/mail_backend.h"
#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_records.h"
#include "records/send_requests.h"

namespace kalvo::rule_actions {

// Where the message lies afterwards: in the trimmed destination for IMAP (at the place COPYUID
// told, when it did), in the folder the Gmail move reports.
Result<sync::MovedMessage> execute_move_to_folder_action(MailBackend& backend,
                                                         const records::MailAccount& account,
                                                         const records::CachedMessage& message,
                                                         const records::RuleAction& action,
                                                         std::string_view current_folder);
Result<void> execute_copy_to_folder_action(MailBackend& backend,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           const records::RuleAction& action,
                                           std::string_view current_folder);
// Always in "trash" on success; the Gmail trash is never permanent here.
Result<sync::MovedMessage> execute_delete_action(MailBackend& backend,
                                                 const records::MailAccount& account,
                                                 const records::CachedMessage& message,
                                                 std::string_view current_folder);
Result<void> execute_mark_as_read_action(MailBackend& backend, const records::MailAccount& account,
                                         const records::CachedMessage& message,
                                         std::string_view current_folder, bool read);
// The server step of "markImportant": starred on Gmail, \Flagged over IMAP.
Result<void> execute_mark_important_action(MailBackend& backend,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view current_folder);
// `category` is already trimmed and not empty. On Gmail it is used as a label id.
Result<void> execute_apply_category_action(MailBackend& backend,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view current_folder,
                                           std::string_view category);
// Sends the forward from the rule's own account, `claim` made right before it leaves
// (MailBackend::send_smtp_message); the send's result is dropped.
Result<void> execute_forward_action(MailBackend& backend, const records::MailAccount& account,
                                    const records::CachedMessage& message,
                                    const records::RuleAction& action, const SendClaim& claim = {});

Error make_missing_category_error();

// "&", "<", ">" and the double quote as character references; everything else copied.
std::string escape_html_text(std::string_view text);

// The subject trimmed, "Fwd: " put in front unless it starts with "fwd:" in any ASCII case;
// "Fwd: (sem assunto)" when blank.
std::string build_forward_subject(std::string_view subject);
// The notice, a rule, the original's sender, recipients, subject and date, then its body: as
// HTML when it holds both "<" and ">", escaped inside <pre> otherwise.
std::string build_forward_body(const records::CachedMessage& message);
// The forward from `account` to `recipient` (already trimmed): no copies, no attachments.
records::SendEmailRequest build_forward_request(const records::MailAccount& account,
                                                const records::CachedMessage& message,
                                                std::string recipient);

} // namespace kalvo::rule_actions
