#include "modules/db/connection.h"

#include "common/failure_words.h"
#include "common/text.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite3.h>

namespace kalvo::db {

namespace detail {
// close_v2 waits for any statement still alive, so the order of destruction cannot leak a
// connection.
void ConnectionCloser::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}
} // namespace detail

namespace {

constexpr int busy_timeout_ms = 5000;

// SQLite's own text of the connection's last failure, behind the system's words when the disk is
// full or the storage read-only ("disk I/O error" says neither by itself).
std::string failure_text(sqlite3* db, std::string message) {
  const int code = sqlite3_extended_errcode(db);
  std::optional<common::CommonFailure> failure;
  switch (code & 0xFF) {
  case SQLITE_FULL:
    failure = common::CommonFailure::disk_full;
    break;
  case SQLITE_READONLY:
    failure = common::CommonFailure::read_only;
    break;
  case SQLITE_IOERR:
  case SQLITE_CANTOPEN:
    if (const auto of_errno = common::failure_of_errno(sqlite3_system_errno(db));
        of_errno == common::CommonFailure::disk_full ||
        of_errno == common::CommonFailure::read_only)
      failure = of_errno;
    break;
  default:
    break;
  }
  return failure ? common::with_failure_meaning(*failure, message) : message;
}

// A WAL database stays consistent when its commits are not flushed one by one: a power loss can
// only take back the newest commits, never corrupt the file, and a crash of the program loses
// nothing. Flushing at checkpoints only is what lets a synchronisation or a rule run commit per
// batch and per record without waiting on the disk each time. A file in another journal mode
// (one not prepared yet, or a copy being read) keeps SQLite's full flushing, which it needs.
void relax_wal_syncing(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr) != SQLITE_OK)
    return;
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  if (sqlite3_step(raw) != SQLITE_ROW)
    return;
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  if (mode != nullptr && std::string_view(mode) == "wal")
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
}

const char* type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER:
    return "INTEGER";
  case SQLITE_FLOAT:
    return "REAL";
  case SQLITE_TEXT:
    return "TEXT";
  case SQLITE_BLOB:
    return "BLOB";
  default:
    return "NULL";
  }
}

} // namespace

// --- Statement ---

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK)
    return {};
  return fail(sqlite3_errmsg(db_));
}

Result<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLite binds a null pointer as NULL; an empty view is still the empty text.
  const char* data = value.data() ? value.data() : "";
  return check_bind(
      sqlite3_bind_text64(stmt_.get(), index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_.get());
    return false;
  }
  // The message must be read before the reset, which may replace it.
  std::string message = failure_text(db_, sqlite3_errmsg(db_));
  sqlite3_reset(stmt_.get());
  return fail(std::move(message));
}

Result<void> Statement::run() {
  while (true) {
    KALVO_TRY(const bool has_row, step());
    if (!has_row)
      return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

Error Statement::column_type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return fail(fmt::format("column {} ({}) holds {} where {} is required", column, name ? name : "?",
                          type_name(sqlite3_column_type(stmt_.get(), column)), wanted));
}

Result<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT)
    return column_type_error(column, "TEXT");
  // sqlite3_column_text before sqlite3_column_bytes: the other order may convert the value
  // again and leave the pointer stale.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (data == nullptr)
    return std::string_view{};
  return std::string_view(data, static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  if (is_null(column))
    return std::optional<std::string_view>();
  KALVO_TRY(const std::string_view value, text_view(column));
  return std::optional<std::string_view>(value);
}

Result<std::string> Statement::text(int column) const {
  KALVO_TRY(const std::string_view value, text_view(column));
  return std::string(value);
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column))
    return std::optional<std::string>();
  KALVO_TRY(auto value, text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER)
    return column_type_error(column, "INTEGER");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<bool> Statement::flag(int column) const {
  KALVO_TRY(const std::int64_t value, int64(column));
  return value == 1;
}

// --- Transaction ---

Transaction::~Transaction() {
  if (connection_ && connection_->in_transaction())
    sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (!connection)
    return fail("the transaction is already over");
  Result<void> result = connection->execute_script("COMMIT");
  // A failed COMMIT (a busy lock, a deferred constraint) can leave the transaction open.
  if (connection->in_transaction())
    sqlite3_exec(connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

// --- Connection ---

void create_private_database_file(const std::string& path) {
  const common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  // The umask may have taken bits away from 0600, never added any.
  if (fd.get() >= 0)
    ::fchmod(fd.get(), 0600);
}

Result<Connection> Connection::open(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Connection> Connection::open_existing(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE);
}

Result<Connection> Connection::open_with(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos || !common::is_valid_utf8(path))
    return fail("invalid database path: not valid UTF-8 text");
  // An empty name and ":memory:" are databases without a file.
  const bool names_a_file = !path.empty() && path != ":memory:" && !path.starts_with("file:");
  if ((flags & SQLITE_OPEN_CREATE) != 0 && names_a_file)
    create_private_database_file(path);
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection;
  connection.db_.reset(raw);
  if (rc != SQLITE_OK)
    return fail(raw ? failure_text(raw, sqlite3_errmsg(raw)) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  int enabled = 0;
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || !enabled)
    return fail(sqlite3_errmsg(raw));
  relax_wal_syncing(raw);
  return connection;
}

Result<void> Connection::execute_script(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK)
    return {};
  std::string text = failure_text(db_.get(), message ? message : sqlite3_errmsg(db_.get()));
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(db_.get(), raw);
  if (rc != SQLITE_OK)
    return fail(sqlite3_errmsg(db_.get()));
  if (!raw)
    return fail("empty SQL statement");
  return statement;
}

Result<Statement*> Connection::prepare_cached(std::string_view sql) {
  for (auto& entry : cache_) {
    if (entry->sql == sql) {
      entry->statement.reset();
      return &entry->statement;
    }
  }
  KALVO_TRY(auto statement, prepare(sql));
  cache_.push_back(
      std::make_unique<CachedStatement>(CachedStatement{std::string(sql), std::move(statement)}));
  return &cache_.back()->statement;
}

Result<Transaction> Connection::begin(TransactionKind kind) {
  KALVO_CHECK(
      execute_script(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(*this);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_.get()) == 0;
}

Result<std::int64_t> Connection::data_version() {
  KALVO_TRY(Statement * statement, prepare_cached("PRAGMA data_version"));
  KALVO_TRY(auto version, first_row(*statement, [](const Statement& row) { return row.int64(0); }));
  if (!version)
    return fail("PRAGMA data_version não retornou valor.");
  return *version;
}

std::string Connection::error_text() const {
  return sqlite3_errmsg(db_.get());
}

} // namespace kalvo::db
