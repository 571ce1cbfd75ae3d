#pragma once

// Creating a quick rule so that repeats of the request lead to one rule. Two keys guard it: the
// idempotency key names one request (a double click or a retry sends it again), the equivalence
// key names what the rule does (account, sender, action and destination), so a second request
// for the same thing finds the rule the first one made. Every rule handed back is re-read from
// the store and checked against the account and destination the caller validated.

#include "common/result.h"
#include "modules/db/connection.h"
#include "records/rule_records.h"

#include <optional>
#include <string>

namespace kalvo::db {

inline constexpr const char* blank_idempotency_key_text =
    "A chave de idempotência da criação da regra está vazia.";
inline constexpr const char* blank_equivalence_key_text =
    "Não foi possível identificar a equivalência da regra.";
inline constexpr const char* blank_remote_id_text = "Selecione novamente a pasta de destino.";
inline constexpr const char* rule_not_reread_text =
    "A regra não pôde ser relida antes da confirmação.";
inline constexpr const char* reread_wrong_account_text =
    "A regra relida não pertence à conta selecionada.";
inline constexpr const char* reread_missing_remote_id_text =
    "A regra relida não contém o identificador remoto do destino.";
inline constexpr const char* reread_wrong_remote_id_text =
    "O destino remoto relido não corresponde à conta e à pasta validadas.";

struct RuleCreation {
  records::MailRule rule; // as read back from the store
  bool created = false;   // true only when this call inserted the rule
};

// Creates the rule, or returns the one an earlier request with the same idempotency key, or an
// equivalent one (through the equivalence key or the fallback id), made. The keys and the remote
// id are trimmed; a blank one fails before the database is opened. Runs as one immediate
// transaction: concurrent requests are served one after the other, and a failure leaves nothing
// behind.
Result<RuleCreation> create_mail_rule_idempotently(
    const std::string& path, const records::MailRule& rule, const std::string& idempotency_key,
    const std::string& equivalence_key, const std::optional<std::string>& fallback_rule_id,
    const std::string& expected_account_id, const std::string& expected_remote_id);

// The rule id remembered for the equivalence key.
Result<std::optional<std::string>> find_rule_by_equivalence_key(Connection& connection,
                                                                const std::string& key);

// The rule must belong to the expected account, and its first move or copy action must target
// the expected remote id (compared after trimming the rule's).
Result<void> validate_reread_quick_rule(const records::MailRule& rule,
                                        const std::string& expected_account_id,
                                        const std::string& expected_remote_id);

} // namespace kalvo::db
