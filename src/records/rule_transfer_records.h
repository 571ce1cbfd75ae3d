/*
 * Models mail rules leaving and entering the system as JSON: plain structs, each paired with a
 * Record specialisation that ties JSON keys to members. The order of a Fields list is also the
 * order of keys on output and of elements in the array form, so reordering it changes both. An
 * exported document goes back in as the `document` member of the import request, next to mappings
 * from source to target ids. Reading checks only shape and types; format name, version number and
 * strategy text are kept as they come. The preview records get writers but no readers.
 */
#pragma once

// A rule set carried out of the system and back in: the export request, the exported document
// (format "kalvo-rules", saved by the interface as "kalvo-rules.json"), the import request and
// the import preview. What the export writes, the import reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"
#include "records/rule_records.h"

namespace kalvo::records {

// The value for `format` in a document. Reading does not compare the two: a document whose format
// is "f" still reads, so the comparison belongs to whoever uses the result.
inline constexpr std::string_view kRulesExportFormat = "kalvo-rules";
// A document with version 2 also reads, since the reader only asks for a u32; -1 and 1.0 are
// refused. Every key of the document is required, so a new required key would make older saved
// files unreadable.
inline constexpr std::uint32_t kRulesExportSchemaVersion = 1;

// `export_mail_rules`: an empty list exports every account.
struct RulesExportRequest {
  // Order and duplicates survive reading: ["b","a","b"] stays three entries. A missing key gives
  // the empty list, but an explicit null is an error.
  std::vector<std::string> accountIds;
  friend bool operator==(const RulesExportRequest&, const RulesExportRequest&) = default;
};

struct RulesExportAccount {
  std::string sourceAccountId;
  std::string email;
  std::string displayName;
  std::vector<MailRule> rules;
  friend bool operator==(const RulesExportAccount&, const RulesExportAccount&) = default;
};

// The exported document; every key is required on reading.
struct RulesExportDocument {
  std::string format;
  // Starts at 0, which is not the current version, so code that builds a document has to set it.
  std::uint32_t schemaVersion = 0;
  std::string exportedAt;
  std::string appVersion;
  std::vector<RulesExportAccount> accounts;
  friend bool operator==(const RulesExportDocument&, const RulesExportDocument&) = default;
};

// Sends the rules of one source account to a target account. A list may name the same source
// twice; reading keeps both entries in order, as in s to t followed by s to u.
struct RuleImportMapping {
  std::string sourceAccountId;
  std::string targetAccountId;
  friend bool operator==(const RuleImportMapping&, const RuleImportMapping&) = default;
};

// The source folder is identified by account and folder id together, because an id such as
// "Archive" can occur in more than one account.
struct RuleFolderMapping {
  std::string sourceAccountId;
  std::string sourceFolderId;
  std::string targetFolderId;
  std::string targetFolderName;
  friend bool operator==(const RuleFolderMapping&, const RuleFolderMapping&) = default;
};

// `import_mail_rules`.
struct RulesImportRequest {
  // Nested as a parsed object, not as the text of the saved file; a string here fails with
  // "expected struct RulesExportDocument".
  RulesExportDocument document;
  std::vector<RuleImportMapping> accountMappings;
  std::vector<RuleFolderMapping> folderMappings;
  // Neither trimmed nor checked on reading: " skip " arrives with both spaces, and an unknown word
  // reads as well.
  std::string conflictStrategy; // "skip", "duplicate" or "replace"
  friend bool operator==(const RulesImportRequest&, const RulesImportRequest&) = default;
};

struct RulesImportAccountPreview {
  std::string sourceAccountId;
  std::string sourceEmail;
  std::optional<std::string> suggestedTargetAccountId;
  std::uint64_t ruleCount = 0;
  friend bool operator==(const RulesImportAccountPreview&,
                         const RulesImportAccountPreview&) = default;
};

struct RulesImportRulePreview {
  std::string sourceRuleId;
  std::string name;
  std::string status; // "ready" or "warning"
  // One rule can carry several, for instance one for its unmapped account and one for its unmapped
  // folder.
  std::vector<std::string> warnings;
  friend bool operator==(const RulesImportRulePreview&, const RulesImportRulePreview&) = default;
};

// `sourceAccountId` and `folderId` are the source half of the RuleFolderMapping that would resolve
// the entry.
struct RulesImportMissingFolder {
  std::string sourceAccountId;
  std::string folderId;
  std::string folderName;
  friend bool operator==(const RulesImportMissingFolder&,
                         const RulesImportMissingFolder&) = default;
};

// Pairs a rule of the document with one that already exists; only the ids tell the two apart,
// since the record holds a single name.
struct RulesImportConflict {
  std::string sourceRuleId;
  std::string existingRuleId;
  std::string name;
  friend bool operator==(const RulesImportConflict&, const RulesImportConflict&) = default;
};

// `preview_mail_rules_import`.
struct RulesImportPreview {
  // False until set, so a preview that was given only an `error` is already a complete refusal
  // with empty lists.
  bool valid = false;
  std::vector<RulesImportAccountPreview> accounts;
  std::vector<RulesImportRulePreview> rules;
  std::vector<RulesImportMissingFolder> missingFolders;
  std::vector<RulesImportConflict> conflicts;
  std::optional<std::string> error;
  friend bool operator==(const RulesImportPreview&, const RulesImportPreview&) = default;
};

template <> struct Record<RulesExportRequest> {
  // Shows up in reading errors, such as "expected struct RulesExportRequest", so it is part of the
  // message text that callers see.
  static constexpr std::string_view name = "RulesExportRequest";
  // With one field, the array form is a list inside a list: [["b","a"]]. `[]` leaves the field at
  // its default, and `[[],[]]` fails because the second element has no field.
  static constexpr auto fields = Fields{
      defaulted("accountIds", &RulesExportRequest::accountIds),
  };
};

template <> struct Record<RulesExportAccount> {
  static constexpr std::string_view name = "RulesExportAccount";
  static constexpr auto fields = Fields{
      required("sourceAccountId", &RulesExportAccount::sourceAccountId),
      required("email", &RulesExportAccount::email),
      required("displayName", &RulesExportAccount::displayName),
      required("rules", &RulesExportAccount::rules),
  };
};

template <> struct Record<RulesExportDocument> {
  static constexpr std::string_view name = "RulesExportDocument";
  // When several keys are absent, the error names the first in this order: without both `format`
  // and `schemaVersion` it says "missing field `format`".
  static constexpr auto fields = Fields{
      required("format", &RulesExportDocument::format),
      required("schemaVersion", &RulesExportDocument::schemaVersion),
      required("exportedAt", &RulesExportDocument::exportedAt),
      required("appVersion", &RulesExportDocument::appVersion),
      required("accounts", &RulesExportDocument::accounts),
  };
};

template <> struct Record<RuleImportMapping> {
  static constexpr std::string_view name = "RuleImportMapping";
  static constexpr auto fields = Fields{
      required("sourceAccountId", &RuleImportMapping::sourceAccountId),
      required("targetAccountId", &RuleImportMapping::targetAccountId),
  };
};

template <> struct Record<RuleFolderMapping> {
  static constexpr std::string_view name = "RuleFolderMapping";
  static constexpr auto fields = Fields{
      required("sourceAccountId", &RuleFolderMapping::sourceAccountId),
      required("sourceFolderId", &RuleFolderMapping::sourceFolderId),
      required("targetFolderId", &RuleFolderMapping::targetFolderId),
      required("targetFolderName", &RuleFolderMapping::targetFolderName),
  };
};

template <> struct Record<RulesImportRequest> {
  static constexpr std::string_view name = "RulesImportRequest";
  // The optional mappings stand before the required strategy, so the array form needs four
  // elements. `[document]` passes the two mappings by default and then fails at the fourth place
  // with "invalid length 3"; one, two or three elements therefore give the same error.
  static constexpr auto fields = Fields{
      required("document", &RulesImportRequest::document),
      defaulted("accountMappings", &RulesImportRequest::accountMappings),
      defaulted("folderMappings", &RulesImportRequest::folderMappings),
      required("conflictStrategy", &RulesImportRequest::conflictStrategy),
  };
};

// The preview records are only written: their fields are marked `defaulted` because presence
// matters only to readers.
template <> struct Record<RulesImportAccountPreview> {
  static constexpr std::string_view name = "RulesImportAccountPreview";
  static constexpr auto fields = Fields{
      defaulted("sourceAccountId", &RulesImportAccountPreview::sourceAccountId),
      defaulted("sourceEmail", &RulesImportAccountPreview::sourceEmail),
      defaulted("suggestedTargetAccountId", &RulesImportAccountPreview::suggestedTargetAccountId),
      defaulted("ruleCount", &RulesImportAccountPreview::ruleCount),
  };
};

template <> struct Record<RulesImportRulePreview> {
  static constexpr std::string_view name = "RulesImportRulePreview";
  static constexpr auto fields = Fields{
      defaulted("sourceRuleId", &RulesImportRulePreview::sourceRuleId),
      defaulted("name", &RulesImportRulePreview::name),
      defaulted("status", &RulesImportRulePreview::status),
      defaulted("warnings", &RulesImportRulePreview::warnings),
  };
};

template <> struct Record<RulesImportMissingFolder> {
  static constexpr std::string_view name = "RulesImportMissingFolder";
  static constexpr auto fields = Fields{
      defaulted("sourceAccountId", &RulesImportMissingFolder::sourceAccountId),
      defaulted("folderId", &RulesImportMissingFolder::folderId),
      defaulted("folderName", &RulesImportMissingFolder::folderName),
  };
};

template <> struct Record<RulesImportConflict> {
  static constexpr std::string_view name = "RulesImportConflict";
  static constexpr auto fields = Fields{
      defaulted("sourceRuleId", &RulesImportConflict::sourceRuleId),
      defaulted("existingRuleId", &RulesImportConflict::existingRuleId),
      defaulted("name", &RulesImportConflict::name),
  };
};

template <> struct Record<RulesImportPreview> {
  static constexpr std::string_view name = "RulesImportPreview";
  // `error` comes last and is written as null when unset, so the reply has the same six keys in
  // every case.
  static constexpr auto fields = Fields{
      defaulted("valid", &RulesImportPreview::valid),
      defaulted("accounts", &RulesImportPreview::accounts),
      defaulted("rules", &RulesImportPreview::rules),
      defaulted("missingFolders", &RulesImportPreview::missingFolders),
      defaulted("conflicts", &RulesImportPreview::conflicts),
      defaulted("error", &RulesImportPreview::error),
  };
};

// read_rules_export_request, read_rules_export_request_object, read_rules_export_request_array,
// read_rules_export_request_value, read_list_of_rules_export_request,
// read_list_of_rules_export_request_value, match_rules_export_request_field,
// write_rules_export_request, write_rules_export_request_pretty
KALVO_RECORD_FUNCTIONS(rules_export_request, RulesExportRequest);

// read_rules_export_account, read_rules_export_account_object, read_rules_export_account_array,
// read_rules_export_account_value, read_list_of_rules_export_account,
// read_list_of_rules_export_account_value, match_rules_export_account_field,
// write_rules_export_account, write_rules_export_account_pretty
KALVO_RECORD_FUNCTIONS(rules_export_account, RulesExportAccount);

// read_rules_export_document, read_rules_export_document_object, read_rules_export_document_array,
// read_rules_export_document_value, read_list_of_rules_export_document,
// read_list_of_rules_export_document_value, match_rules_export_document_field,
// write_rules_export_document, write_rules_export_document_pretty
KALVO_RECORD_FUNCTIONS(rules_export_document, RulesExportDocument);

// read_rule_import_mapping, read_rule_import_mapping_object, read_rule_import_mapping_array,
// read_rule_import_mapping_value, read_list_of_rule_import_mapping,
// read_list_of_rule_import_mapping_value, match_rule_import_mapping_field,
// write_rule_import_mapping, write_rule_import_mapping_pretty
KALVO_RECORD_FUNCTIONS(rule_import_mapping, RuleImportMapping);

// read_rule_folder_mapping, read_rule_folder_mapping_object, read_rule_folder_mapping_array,
// read_rule_folder_mapping_value, read_list_of_rule_folder_mapping,
// read_list_of_rule_folder_mapping_value, match_rule_folder_mapping_field,
// write_rule_folder_mapping, write_rule_folder_mapping_pretty
KALVO_RECORD_FUNCTIONS(rule_folder_mapping, RuleFolderMapping);

// read_rules_import_request, read_rules_import_request_object, read_rules_import_request_array,
// read_rules_import_request_value, read_list_of_rules_import_request,
// read_list_of_rules_import_request_value, match_rules_import_request_field,
// write_rules_import_request, write_rules_import_request_pretty
KALVO_RECORD_FUNCTIONS(rules_import_request, RulesImportRequest);
// write_rules_import_account_preview
KALVO_RESULT_WRITERS(rules_import_account_preview, RulesImportAccountPreview);
// write_rules_import_rule_preview
KALVO_RESULT_WRITERS(rules_import_rule_preview, RulesImportRulePreview);
// write_rules_import_missing_folder
KALVO_RESULT_WRITERS(rules_import_missing_folder, RulesImportMissingFolder);
// write_rules_import_conflict
KALVO_RESULT_WRITERS(rules_import_conflict, RulesImportConflict);
// write_rules_import_preview
KALVO_RESULT_WRITERS(rules_import_preview, RulesImportPreview);

// The reply of `export_mail_rules`.
std::string write_rules_export_document(const RulesExportDocument& document);

} // namespace kalvo::records
