/*
 * Matches the whole id against "local", ignoring ASCII letter case.
 */
#include "records/local_account.h"

#include "common/text.h"

namespace kalvo::records {

bool is_local_account(std::string_view account_id) {
  return common::ascii_iequals(account_id, "local");
}

} // namespace kalvo::records
