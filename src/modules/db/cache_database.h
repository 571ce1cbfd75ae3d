#pragma once

// The cache database file: creating and upgrading its schema, and copying it to a new place.

#include "common/result.h"
#include "modules/db/connection.h"

#include <string>
#include <string_view>

namespace kalvo::db {

// Creates the schema of the database at the path, or brings an older one up to date. Running it
// again on a current database changes nothing.
Result<void> open_cache_database(const std::string& path);

// Adds the column to `messages` as TEXT NOT NULL DEFAULT '' unless the table already has it under
// any ASCII letter case. The name must be a plain SQL identifier.
Result<void> ensure_messages_column(Connection& connection, std::string_view column);

// Copies a cache database to a destination path that should not exist yet: a consistent snapshot
// through VACUUM INTO, else a byte copy of the file together with its write-ahead log. A missing
// source is an error.
Result<void> copy_cache_database(const std::string& source, const std::string& destination);

} // namespace kalvo::db
