#pragma once

// The rules export document ("kalvo-rules") and its check against the configuration: the export
// of the configured rules by account, and the import preview that suggests a target account per
// block and lists each rule's warnings, the destinations still to map and the collisions with
// configured rules. Nothing here writes or contacts a server.

#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/rule_transfer_records.h"

namespace kalvo::rule_actions {

inline constexpr const char* kRulesFormatInvalidText = "O arquivo não usa o formato kalvo-rules.";
inline constexpr const char* kRulesSchemaInvalidText =
    "A versão do schema de regras não é compatível.";

// Command export_mail_rules: the requested accounts (all when none is asked for; ids naming no
// account ignored) in configuration order, each with its rules whole, stamped with `clock`'s now.
Result<records::RulesExportDocument> export_mail_rules(const settings::Context& context,
                                                       const common::Clock& clock,
                                                       const records::RulesExportRequest& request);

// The preview of `document` against `config`. A wrong format tag, then a wrong version, gives
// the invalid preview; otherwise it is valid. Every "forward" action is flagged for review, since
// a document from elsewhere can bring rules that send mail out on their own.
records::RulesImportPreview parse_rules_document(const records::RulesExportDocument& document,
                                                 const records::AppConfig& config);

// Not valid, every list empty, `message` as the error.
records::RulesImportPreview make_invalid_import_preview(std::string message);

// Command preview_mail_rules_import: parse_rules_document against "config.json" as loaded.
Result<records::RulesImportPreview>
preview_mail_rules_import(const settings::Context& context,
                          const records::RulesExportDocument& document);

} // namespace kalvo::rule_actions
