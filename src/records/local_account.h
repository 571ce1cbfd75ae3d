#pragma once

// The account id "local" marks mail that belongs to no server account: no remote operation,
// notification or search touches it, and no mail moves into or out of it.

#include <string_view>

namespace kalvo::records {

// Whether the id, exactly as given, is the five letters "local" in any ASCII letter case; " local"
// with a blank is not.
bool is_local_account(std::string_view account_id);

} // namespace kalvo::records
