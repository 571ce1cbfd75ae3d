#pragma once

// The one way the system talks to SQLite: a connection that lives for one operation, statements
// with numbered parameters, and a transaction that rolls back unless it was committed.
//
//   KALVO_TRY(auto db, Connection::open(path));
//   KALVO_TRY(auto tx, db.begin());
//   KALVO_TRY(auto changed, db.execute("UPDATE messages SET folder = ?3 WHERE account_id = ?1 "
//                                      "AND id = ?2", account_id, message_id, folder));
//   KALVO_CHECK(tx.commit());
//
// Error texts are SQLite's own messages. SQL text is always a fixed piece of code; values from
// outside only ever travel as bound parameters.

#include "common/result.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kalvo::db {

namespace detail {
struct ConnectionCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
} // namespace detail

// Unsigned 64-bit values go into SQLite's signed integers; past INT64_MAX they are stored as
// INT64_MAX rather than wrapping to a negative number.
constexpr std::int64_t clamp_to_int64(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > max ? max : value);
}

class Statement {
public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  // Binds one value to the parameter ?index (1-based). Texts bind as TEXT, booleans as 1 or 0,
  // integers as 64-bit INTEGER (unsigned ones clamped at INT64_MAX), an empty optional and
  // nullptr as NULL.
  template <class T> Result<void> bind(int index, const T& value);
  // Binds the values to ?1, ?2 ... in order.
  template <class... Args> Result<void> bind_all(const Args&... values) {
    int index = 0;
    Result<void> result;
    (void)(((result = bind(++index, values)), result.ok()) && ...);
    return result;
  }

  // Advances to the next row: true when a row is ready to be read, false when the statement is
  // done (the statement is then reset, so it holds no lock and can run again).
  Result<bool> step();
  // Steps until the statement is done, ignoring any rows.
  Result<void> run();
  // Makes the statement ready to run again with new values.
  void reset();

  // Readers of the current row (0-based columns). A text column holding NULL, or a value of
  // another type, is an error; so is a non-integer value in an integer column.
  bool is_null(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  // The same checks, without a copy: the text as SQLite holds it for the current row, valid
  // until the statement steps, is reset or finalised, or the column is read as another type.
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string_view>> optional_text_view(int column) const;
  Result<std::int64_t> int64(int column) const;
  // True only when the column holds the integer 1.
  Result<bool> flag(int column) const;

  sqlite3_stmt* handle() const { return stmt_.get(); }

private:
  Result<void> check_bind(int rc) const;
  Result<void> bind_null(int index);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_text(int index, std::string_view value);
  Error column_type_error(int column, const char* wanted) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, detail::StatementFinalizer> stmt_;
};

template <class T> Result<void> Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? bind(index, *value) : bind_null(index);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return bind_int64(index, clamp_to_int64(static_cast<std::uint64_t>(value)));
  } else {
    static_assert(sizeof(T) == 0, "no SQLite binding for this type");
  }
}

enum class TransactionKind { deferred, immediate };

class Connection;

// Rolls back in its destructor unless commit() was called. The connection must outlive it.
class [[nodiscard]] Transaction {
public:
  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Runs COMMIT. Whether or not it succeeds, a connection still inside the transaction afterwards
  // is rolled back, so the transaction is over either way.
  Result<void> commit();

private:
  friend class Connection;
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
};

// Creates an empty file at the path, readable and writable by its owner alone whatever the umask,
// unless something is there already. SQLite gives a database file that it creates the umask's
// mode (0644 as a rule) and its -wal and -shm files the mode of the database, so a database begun
// in such a file keeps cached mail from every other local user. A failure is left for SQLite's
// open of the path to report in its own words.
void create_private_database_file(const std::string& path);

class Connection {
public:
  // Opens the database at the path read-write, with URI names, without SQLite's per-connection
  // mutex, a busy timeout of 5000 ms, extended result codes and foreign keys enforced. A missing
  // file is created first by create_private_database_file (a URI name is left to SQLite). The
  // path must be valid UTF-8 text.
  static Result<Connection> open(const std::string& path);
  // The same without creating a missing file.
  static Result<Connection> open_existing(const std::string& path);

  // Runs a script of fixed SQL statements, one after another; the first failure ends it.
  Result<void> execute_script(const char* sql);

  // A fresh statement, to be stepped by the caller.
  Result<Statement> prepare(std::string_view sql);
  template <class... Args> Result<Statement> prepare(std::string_view sql, const Args&... values) {
    KALVO_TRY(auto statement, prepare(sql));
    KALVO_CHECK(statement.bind_all(values...));
    return statement;
  }
  // A statement kept for the life of this connection and reused by later calls with the same
  // text: worth it where one operation runs the same statement many times. It comes back reset,
  // with its parameters cleared. The reference stays valid while the connection is open.
  Result<Statement*> prepare_cached(std::string_view sql);

  // Runs one statement that returns no rows and gives the number of rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... values) {
    KALVO_TRY(auto statement, prepare(sql, values...));
    KALVO_CHECK(statement.run());
    return changes();
  }
  // The same through the statement cache.
  template <class... Args>
  Result<std::int64_t> execute_cached(std::string_view sql, const Args&... values) {
    KALVO_TRY(auto statement, prepare_cached(sql));
    KALVO_CHECK(statement->bind_all(values...));
    KALVO_CHECK(statement->run());
    return changes();
  }

  Result<Transaction> begin(TransactionKind kind = TransactionKind::deferred);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Whether a transaction is open (SQLite's autocommit is off).
  bool in_transaction() const;
  // A number that changes whenever another connection, of this process or another, commits a
  // change to the database, and never for this connection's own commits: equal answers mean
  // that what this connection wrote in between is still what the database holds.
  Result<std::int64_t> data_version();
  // SQLite's message for the last failure on this connection.
  std::string error_text() const;

  sqlite3* handle() const { return db_.get(); }

private:
  struct CachedStatement {
    std::string sql;
    Statement statement;
  };
  static Result<Connection> open_with(const std::string& path, int flags);

  // Declared first so that the cached statements are finalised before the connection closes.
  std::unique_ptr<sqlite3, detail::ConnectionCloser> db_;
  std::vector<std::unique_ptr<CachedStatement>> cache_;
};

// Steps through every row of a statement and maps each one; the first row that fails to map ends
// the walk with that error and no partial list.
template <class F>
auto collect_rows(Statement& statement, F&& map)
    -> Result<std::vector<std::decay_t<decltype(map(statement).value())>>> {
  std::vector<std::decay_t<decltype(map(statement).value())>> rows;
  while (true) {
    KALVO_TRY(const bool has_row, statement.step());
    if (!has_row)
      return rows;
    KALVO_TRY(auto row, map(statement));
    rows.push_back(std::move(row));
  }
}

// The first row mapped, or none when the statement gives no row.
template <class F>
auto first_row(Statement& statement, F&& map)
    -> Result<std::optional<std::decay_t<decltype(map(statement).value())>>> {
  using Row = std::decay_t<decltype(map(statement).value())>;
  KALVO_TRY(const bool has_row, statement.step());
  if (!has_row)
    return std::optional<Row>();
  // Reset whether the row maps or not: a cached statement left on a row would hold its read open.
  auto row = map(statement);
  statement.reset();
  if (!row)
    return row.take_error();
  return std::optional<Row>(std::move(row).value());
}

} // namespace kalvo::db
