#pragma once

// Loading "config.json": byte-order marks, a blank file, upgrades of values left by older
// versions, and the rules kept in step with the rule store of the cache database. Also the
// update entry that every load-change-save goes through, and the bodies of the commands
// save_app_config and initialize_app.

#include <cstddef>
#include <functional>
#include <vector>

#include "common/result.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/mail_results.h"

namespace kalvo::settings {

// The update manifest address of older versions: the current one over plain HTTP.
std::string legacy_manifest_url();

// Prepares the storage, then reads "config.json" and brings it up to date; rewrites the file
// when anything changed. A blank file is replaced by the default document, which still takes
// the stored rules. The document's googleOauth.clientSecret is always "" (a secret found in the
// file is moved to the credential store), and no account carries a googleClientSecret (one found
// in the file is dropped, as every save drops it).
Result<records::AppConfig> load_app_config(const Context& context);

// The one way to change "config.json": loads it, lets `change` edit the document and saves it,
// all under the process-wide lock of the configuration files, so no other change made in the
// meantime is lost. `change` runs with the lock held: it must not wait on the network (an
// operation that does loads again when it is done and applies only its own changes here). An
// error from `change` saves nothing and is returned. Returns the document as saved, without its
// client secrets.
using ConfigChange = std::function<Result<void>(records::AppConfig&)>;
Result<records::AppConfig> update_app_config(const Context& context, const ConfigChange& change);

// Normalises and validates the document's rules against its accounts, stores them in the rule
// store and puts the stored rules (with their revisions and run statistics) back into the
// document; marks the document's rules as moved to the store. Nothing is stored when the
// validation fails.
Result<void> store_config_rules(const Context& context, records::AppConfig& config);

// Equality of rule lists, rules, conditions and actions on every field, texts byte by byte; an
// absent value equals only an absent one. The lists are compared on their first n entries;
// callers compare the lengths first.
bool compare_mail_rules(const std::vector<records::MailRule>& a,
                        const std::vector<records::MailRule>& b, std::size_t n);
bool compare_rule_conditions(const std::vector<records::RuleCondition>& a,
                             const std::vector<records::RuleCondition>& b, std::size_t n);
bool compare_rule_actions(const records::RuleAction& a, const records::RuleAction& b);

// Command save_app_config: stores the rules, writes the file and replies with the document (the
// stored rules in place, the client secret of googleOauth as "", no account client secret).
Result<records::AppConfig> save_app_config(const Context& context, records::AppConfig config);

// Command initialize_app: prepares the storage, loads the configuration and hands cached mail to
// the accounts by address.
Result<records::InitializeAppResult> initialize_app(const Context& context);

} // namespace kalvo::settings
