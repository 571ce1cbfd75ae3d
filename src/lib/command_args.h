#pragma once

// Reading a command's arguments from the payload object of the page's request. Every failure is
// answered as "invalid args `{key}` for command `{command}`: {error}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/account_requests.h"
#include "records/config_records.h"
#include "records/folder_requests.h"
#include "records/message_requests.h"
#include "records/quick_rule_records.h"
#include "records/record.h"
#include "records/rule_records.h"
#include "records/rule_requests.h"
#include "records/rule_transfer_records.h"
#include "records/send_requests.h"

namespace kalvo::lib {

// One request as the argument readers see it: the command's name and the parsed payload.
struct CommandItem {
  std::string_view command;
  const records::json::Value& payload;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error);

// The member under `key`, or nullptr when the payload is not an object or has no such member.
const records::json::Value* find_arg(const CommandItem& item, std::string_view key);
// The text for a required argument whose key is missing.
std::string missing_key(const CommandItem& item, std::string_view key);

// Every argument is read one way: the member under its key, read on the value path as the codec
// of its type reads it. A missing key fails with missing_key(), except for an optional argument,
// which is then absent.
template <class T> inline constexpr bool may_be_missing = false;
template <class T> inline constexpr bool may_be_missing<std::optional<T>> = true;

template <class T> Result<T> read_arg(const CommandItem& item, std::string_view key) {
  const records::json::Value* value = find_arg(item, key);
  if (value == nullptr) {
    if constexpr (may_be_missing<T>)
      return T{};
    else
      return fail(missing_key(item, key));
  }
  auto read = records::read_value<T>(*value);
  if (!read)
    return fail(invalid_args(key, item.command, read.error()));
  return read;
}

Result<std::string> read_text_arg(const CommandItem& item, std::string_view key);
Result<std::optional<std::string>> read_optional_text_arg(const CommandItem& item,
                                                          std::string_view key);
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const CommandItem& item,
                                                           std::string_view key);
// The list of rules under "rules" of save_mail_rules and apply_rules_preview.
Result<std::vector<records::MailRule>> extract_mail_rules_arg(const CommandItem& item);

// The readers of the record arguments, one per record and key, X(reader, Type, key); each is made
// once, in command_args.cpp.
#define KALVO_RECORD_ARGS(X)                                                                       \
  X(extract_create_quick_rule_request_arg, CreateQuickRuleRequest, "request")                      \
  X(extract_message_important_request_arg, MessageImportantRequest, "request")                     \
  X(extract_connection_test_request_arg, ConnectionTestRequest, "request")                         \
  X(extract_app_config_arg, AppConfig, "config")                                                   \
  X(extract_message_read_request_arg, MessageReadRequest, "request")                               \
  X(extract_empty_trash_request_arg, EmptyTrashRequest, "request")                                 \
  X(extract_delete_message_request_arg, DeleteMessageRequest, "request")                           \
  X(extract_rules_export_document_arg, RulesExportDocument, "document")                            \
  X(extract_search_request_arg, SearchRequest, "request")                                          \
  X(extract_google_oauth_config_arg, GoogleOAuthConfig, "settings")                                \
  X(extract_delete_custom_folder_request_arg, DeleteCustomFolderRequest, "request")                \
  X(extract_rule_run_preview_request_arg, RuleRunPreviewRequest, "request")                        \
  X(extract_rules_import_request_arg, RulesImportRequest, "request")                               \
  X(extract_mail_account_input_arg, MailAccountInput, "input")                                     \
  X(extract_rule_run_request_arg, RuleRunRequest, "request")                                       \
  X(extract_download_attachments_request_arg, DownloadAttachmentsRequest, "request")               \
  X(extract_rule_preview_message_arg, RulePreviewMessage, "message")                               \
  X(extract_send_email_request_arg, SendEmailRequest, "request")                                   \
  X(extract_rules_export_request_arg, RulesExportRequest, "request")                               \
  X(extract_move_message_request_arg, MoveMessageRequest, "request")                               \
  X(extract_mail_notification_request_arg, MailNotificationRequest, "request")                     \
  X(extract_google_account_connect_request_arg, GoogleAccountConnectRequest, "request")            \
  X(extract_google_oauth_connect_request_arg, GoogleOAuthConnectRequest, "request")

#define KALVO_DECLARE_RECORD_ARG(reader, Type, key)                                                \
  Result<records::Type> reader(const CommandItem& item);
KALVO_RECORD_ARGS(KALVO_DECLARE_RECORD_ARG)
#undef KALVO_DECLARE_RECORD_ARG

} // namespace kalvo::lib
