/*
 * Builds the default configuration from the record's member initializers and appends rule lists as
 * compact JSON.
 */
#include "records/config_records.h"
#include "records/rule_records.h"

namespace kalvo::records {

AppConfig default_app_config() {
  return AppConfig{};
}

void write_mail_rule_list(std::string& out, const std::vector<MailRule>& rules) {
  write_compact(out, rules);
}

} // namespace kalvo::records
