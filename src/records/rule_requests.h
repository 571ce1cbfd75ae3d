/*
 * Defines what the rule commands receive and how it maps to JSON. Each struct has a Record
 * specialization that lists its keys and separates the required ones from those that may be left
 * out, and KALVO_RECORD_FUNCTIONS declares the functions for that type. The structs only carry
 * values: checks that go beyond presence and type, such as the allowed scopes, are not expressed
 * here.
 */
#pragma once

// Requests of the rule commands: runs, run previews and the single-message preview.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.h"

namespace kalvo::records {

// `run_rules_now`. `limit` must be present although the run clamps it.
struct RuleRunRequest {
  std::string runId;
  std::string accountId;
  // A plain string, so the type itself does not restrict it to these four values.
  std::string scope; // "inbox", "unread", "period" or "currentFolder"
  std::optional<std::string> folderId;
  // Optional so that an omitted number of days stays distinct from an explicit 0.
  std::optional<std::uint32_t> days;
  // The 0 is only the value of a freshly built struct; a request read from JSON has to name its
  // own limit.
  std::uint32_t limit = 0;
  // Starts as false, so a request that leaves the key out does not count as confirmed.
  bool confirmed = false;
  friend bool operator==(const RuleRunRequest&, const RuleRunRequest&) = default;
};

// `preview_rule_run`.
struct RuleRunPreviewRequest {
  // The preview shares account, scope, folder, days and limit with RuleRunRequest but has no
  // `runId` and no `confirmed`. A change to the shared members has to be made in both structs and
  // both field tables.
  std::string accountId;
  std::string scope;
  std::optional<std::string> folderId;
  std::optional<std::uint32_t> days;
  std::uint32_t limit = 0;
  friend bool operator==(const RuleRunPreviewRequest&, const RuleRunPreviewRequest&) = default;
};

// The message of `apply_rules_preview`, described by the interface.
struct RulePreviewMessage {
  std::string accountId;
  std::string accountEmail;
  std::string fromAddr;
  std::string toAddr;
  std::string ccAddr;
  std::string subject;
  std::string body;
  std::string rawHeaders;
  // Both flags start as false, so a caller has to state an attachment or importance explicitly.
  bool hasAttachments = false;
  bool isImportant = false;
  std::optional<std::string> category;
  friend bool operator==(const RulePreviewMessage&, const RulePreviewMessage&) = default;
};

// "folderId" and "days" may be missing whatever the scope is: the table looks at each key by
// itself and cannot tie "currentFolder" to a folder.
template <> struct Record<RuleRunRequest> {
  static constexpr std::string_view name = "RuleRunRequest";
  static constexpr auto fields = Fields{
      required("runId", &RuleRunRequest::runId),
      required("accountId", &RuleRunRequest::accountId),
      required("scope", &RuleRunRequest::scope),
      defaulted("folderId", &RuleRunRequest::folderId),
      defaulted("days", &RuleRunRequest::days),
      required("limit", &RuleRunRequest::limit),
      defaulted("confirmed", &RuleRunRequest::confirmed),
  };
};

// Requires the same keys as a run except "runId", which this request does not have.
template <> struct Record<RuleRunPreviewRequest> {
  static constexpr std::string_view name = "RuleRunPreviewRequest";
  static constexpr auto fields = Fields{
      required("accountId", &RuleRunPreviewRequest::accountId),
      required("scope", &RuleRunPreviewRequest::scope),
      defaulted("folderId", &RuleRunPreviewRequest::folderId),
      defaulted("days", &RuleRunPreviewRequest::days),
      required("limit", &RuleRunPreviewRequest::limit),
  };
};

// "fromAddr", "toAddr", "subject" and "body" must be present, though presence does not mean
// non-empty: "body":"" still supplies the key. The account, cc, header, flag and category keys may
// be left out.
template <> struct Record<RulePreviewMessage> {
  static constexpr std::string_view name = "RulePreviewMessage";
  static constexpr auto fields = Fields{
      defaulted("accountId", &RulePreviewMessage::accountId),
      defaulted("accountEmail", &RulePreviewMessage::accountEmail),
      required("fromAddr", &RulePreviewMessage::fromAddr),
      required("toAddr", &RulePreviewMessage::toAddr),
      defaulted("ccAddr", &RulePreviewMessage::ccAddr),
      required("subject", &RulePreviewMessage::subject),
      required("body", &RulePreviewMessage::body),
      defaulted("rawHeaders", &RulePreviewMessage::rawHeaders),
      defaulted("hasAttachments", &RulePreviewMessage::hasAttachments),
      defaulted("isImportant", &RulePreviewMessage::isImportant),
      defaulted("category", &RulePreviewMessage::category),
  };
};

// read_rule_run_request, read_rule_run_request_object, read_rule_run_request_array,
// read_rule_run_request_value, read_list_of_rule_run_request, read_list_of_rule_run_request_value,
// match_rule_run_request_field, write_rule_run_request, write_rule_run_request_pretty
KALVO_RECORD_FUNCTIONS(rule_run_request, RuleRunRequest);

// read_rule_run_preview_request, read_rule_run_preview_request_object,
// read_rule_run_preview_request_array, read_rule_run_preview_request_value,
// read_list_of_rule_run_preview_request, read_list_of_rule_run_preview_request_value,
// match_rule_run_preview_request_field, write_rule_run_preview_request,
// write_rule_run_preview_request_pretty
KALVO_RECORD_FUNCTIONS(rule_run_preview_request, RuleRunPreviewRequest);

// read_rule_preview_message, read_rule_preview_message_object, read_rule_preview_message_array,
// read_rule_preview_message_value, read_list_of_rule_preview_message,
// read_list_of_rule_preview_message_value, match_rule_preview_message_field,
// write_rule_preview_message, write_rule_preview_message_pretty
KALVO_RECORD_FUNCTIONS(rule_preview_message, RulePreviewMessage);

} // namespace kalvo::records
