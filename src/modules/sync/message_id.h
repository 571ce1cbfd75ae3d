#pragma once

// The text rules of Message-ID values: how a cached message's raw headers give the value its
// lookups search for, how a server's header section gives the value it compares, and when two
// values name the same message.

#include <string>
#include <string_view>

#include "common/result.h"

namespace kalvo::sync {

// A Message-ID value without the white space and the one pair of angle brackets around it.
std::string_view bare_message_id(std::string_view value);

// Whether two Message-ID values name the same message: equal once bare, the part after the last
// "@" compared ignoring ASCII letter case, the part before it exactly.
bool same_message_id(std::string_view a, std::string_view b);

// Whether the raw headers hold a Message-ID that the lookups below can search for.
bool has_searchable_message_id(std::string_view raw_headers);
// That Message-ID as it is searched for, or empty when there is none.
std::string searchable_message_id(std::string_view raw_headers);

// The Message-ID of the cached message's raw headers, as it is looked for: the first
// "Message-ID" line, trimmed. A value that is empty once bare, or holds a control character, a
// double quote or a backslash, is refused (invalid_input) with the text that the lookups by
// Message-ID give.
Result<std::string> search_message_id(std::string_view raw_headers);

// The Message-ID of a header section the server sent, its folded lines joined; empty when none.
std::string server_message_id(std::string_view header);

} // namespace kalvo::sync
