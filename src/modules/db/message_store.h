#pragma once

// Cached messages and their attachments: writing them into `messages` and `attachments`, and the
// row readers that every message query uses.

#include "common/result.h"
#include "modules/db/connection.h"
#include "records/mail_results.h"

#include <optional>
#include <string>
#include <vector>

namespace kalvo::db {

// What a synchronisation or a content refresh hands to the store. An empty attachment list keeps
// the attachment rows already stored; it never means that the message has none.
struct CachedMessageWithAttachments {
  records::CachedMessage message;
  std::vector<records::CachedAttachment> attachments;
  friend bool operator==(const CachedMessageWithAttachments&,
                         const CachedMessageWithAttachments&) = default;
};

// Stores one message row, leaving its attachments alone.
Result<void> upsert_cached_message(const std::string& path, const records::CachedMessage& message);
// Stores a batch in one transaction: all of it or, on failure, none of it.
Result<void> store_synced_messages(const std::string& path,
                                   const std::vector<CachedMessageWithAttachments>& messages);
// A connection for a run of batches (the store_synced_messages below), such as one
// synchronisation. Each batch dirties leaf pages spread over the indexes of `messages`, and the
// batches of a run dirty the same ones again and again: this connection folds the write-ahead log
// back into the database file once the log holds 4000 pages (16 MiB with 4 KiB pages) instead of
// SQLite's 1000, so each such page is copied into the file fewer times. Every commit is in the log
// whether folded or not, so a crash of the program loses no committed batch; a loss of power may
// take back up to that many pages of the newest commits, never a part of one. Other connections
// keep SQLite's setting.
Result<Connection> open_batch_connection(const std::string& path);
// The same on a connection the caller holds for a run of batches, such as one synchronisation:
// each batch is still its own transaction, but the run pays for opening the database (reading
// its schema, and folding the write-ahead log back into the file when the last connection
// closes) once instead of once per batch, and reuses its prepared statements. The connection
// must not be inside a transaction.
Result<void> store_synced_messages(Connection& connection,
                                   const std::vector<CachedMessageWithAttachments>& messages);
// The same, putting into `was_cached`, in the batch's order, whether the cache held each message
// before the batch. A message it did not hold reads back right after the commit as it was given
// (an empty body as none).
Result<void> store_synced_messages(Connection& connection,
                                   const std::vector<CachedMessageWithAttachments>& messages,
                                   std::vector<bool>& was_cached);
// Replaces the attachment rows of one message in one transaction; an empty list removes them all.
Result<void> store_message_attachments(const std::string& path, const std::string& message_id,
                                       const std::vector<records::CachedAttachment>& attachments);
// Records where a downloaded attachment lies; an unknown id changes nothing.
Result<void> set_attachment_cached_path(const std::string& path, const std::string& attachment_id,
                                        const std::string& cached_path);

// Steps on a connection the caller holds.
//
// Inserts the message or updates the stored row: an empty body or header block keeps the stored
// one, and has_attachments never goes back from true to false.
Result<void> upsert_message_row(Connection& connection, const records::CachedMessage& message);
// Deletes the message's attachment rows and inserts the given ones, each under its own messageId.
// An attachment given without a cachedPath keeps the one its old row (same id) had, while that
// file still exists.
Result<void> replace_attachment_rows(Connection& connection, const std::string& message_id,
                                     const std::vector<records::CachedAttachment>& attachments);

// The select list of a message row, in the order map_cached_message_row reads it: "id,
// account_id, folder, from_addr, to_addr, cc_addr, subject, body_preview, body, raw_headers,
// received_at, is_read, is_important, category, has_attachments". Without the body, "NULL AS
// body" stands in its place and every row reads with no body.
std::string message_row_columns(bool with_body = true);

// Row readers. A message row has the columns of message_row_columns; an attachment row the six
// id, message_id, file_name, mime_type, size_bytes, cached_path, in that order.
Result<records::CachedMessage> map_cached_message_row(const Statement& row);
Result<records::CachedAttachment> map_attachment_row(const Statement& row);
// Steps to the next row and reads it as a message; none when the statement is done.
Result<std::optional<records::CachedMessage>> next_cached_message_row(Statement& statement);
// Reads the single `id` column of a row.
Result<std::string> map_message_id_row(const Statement& row);

} // namespace kalvo::db
