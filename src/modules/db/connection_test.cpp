/*
 * Runs the SQLite connection wrapper against real database files in temporary folders, covering
 * bound values, typed reads, error texts, open modes, cached statements, transactions and storage
 * failures. The statement tests share one path: open, prepare, bind, step to a row, then read
 * column 0, which has a value only after a step that returned true. The transaction fixture keeps
 * one connection per test and watches what a guard's destruction or commit leaves in the tables.
 * The last test remounts file systems, so its body runs in a child process.
 */
#include "modules/db/connection.h"

#include "modules/db/message_queries.h"
#include "modules/db/testing/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

namespace kalvo::db {
namespace {

using testing::CacheTest;
using testing::sample_message;
using testing::TempDir;

// SQLite itself describes what arrived: typeof gives the storage class and quote the literal form,
// joined into one text such as "integer -5". A value bound with the wrong type therefore fails
// even when its digits look right.
TEST(Connection, BindsEachKindOfValue) {
  struct Case {
    std::string name;
    std::function<Result<void>(Statement&)> bind;
    std::string expected; // typeof(?1) and quote(?1)
  };
  // Several rows pin overload choices. A string literal is a pointer, which C++ converts to bool
  // more readily than to a class type, so "abc" could arrive as integer 1. A default string_view
  // has a null data pointer, which SQLite's text binding would take as NULL, yet '' is expected.
  // SQLite integers are signed 64-bit, so 9223372036854775808 must be held at 9223372036854775807
  // and not wrap to a negative number.
  const std::vector<Case> cases = {
      {"text", [](Statement& s) { return s.bind(1, std::string("Olá")); }, "text 'Olá'"},
      {"string literal", [](Statement& s) { return s.bind(1, "abc"); }, "text 'abc'"},
      {"empty text", [](Statement& s) { return s.bind(1, std::string()); }, "text ''"},
      {"empty view", [](Statement& s) { return s.bind(1, std::string_view()); }, "text ''"},
      {"true", [](Statement& s) { return s.bind(1, true); }, "integer 1"},
      {"false", [](Statement& s) { return s.bind(1, false); }, "integer 0"},
      {"absent optional", [](Statement& s) { return s.bind(1, std::optional<std::string>()); },
       "null NULL"},
      {"present optional", [](Statement& s) { return s.bind(1, std::optional<std::string>("x")); },
       "text 'x'"},
      {"nullptr", [](Statement& s) { return s.bind(1, nullptr); }, "null NULL"},
      {"negative", [](Statement& s) { return s.bind(1, std::int64_t{-5}); }, "integer -5"},
      {"unsigned 32-bit max",
       [](Statement& s) { return s.bind(1, std::numeric_limits<std::uint32_t>::max()); },
       "integer 4294967295"},
      {"INT64_MAX as unsigned",
       [](Statement& s) { return s.bind(1, std::uint64_t{9223372036854775807u}); },
       "integer 9223372036854775807"},
      {"unsigned just past INT64_MAX is clamped",
       [](Statement& s) { return s.bind(1, std::uint64_t{9223372036854775808u}); },
       "integer 9223372036854775807"},
      {"unsigned 64-bit max is clamped",
       [](Statement& s) { return s.bind(1, std::numeric_limits<std::uint64_t>::max()); },
       "integer 9223372036854775807"},
  };
  TempDir dir;
  auto db = Connection::open(dir.file("t.sqlite")).value();
  for (const Case& c : cases) {
    // Names the case in each failure message, since all cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    // A new statement for each case keeps an earlier binding from hiding one that did nothing.
    auto statement = db.prepare("SELECT typeof(?1) || ' ' || quote(?1)");
    ASSERT_TRUE(statement) << statement.error();
    ASSERT_TRUE(c.bind(*statement));
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(statement->text(0).value(), c.expected);
  }
}

TEST(Connection, BindAllNumbersParametersInOrderAndStopsAtTheFirstFailure) {
  TempDir dir;
  auto db = Connection::open(dir.file("t.sqlite")).value();
  // The concatenation depends on order: values bound to the wrong numbers would give something
  // other than "abc".
  auto statement = db.prepare("SELECT ?1 || ?2 || ?3", "a", std::string("b"), "c");
  ASSERT_TRUE(statement) << statement.error();
  ASSERT_TRUE(statement->step().value());
  EXPECT_EQ(statement->text(0).value(), "abc");

  // "a" fills ?1, then "b" aims at ?2, which this SQL does not have. The range error comes back
  // from prepare in place of a statement.
  auto too_many = db.prepare("SELECT ?1", "a", "b");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "column index out of range");
}

// SQLite would convert on read, for instance text '3' to the integer 3. These cases require an
// error naming the column, the stored type and the required type instead.
TEST(Connection, ReadersCheckTheStoredType) {
  struct Case {
    std::string name;
    std::string value_sql;
    std::function<std::string(const Statement&)> read;
    std::string expected;
  };
  // Turns each reader's result into one string so that a single table can hold them all. Texts get
  // quotes, which keeps a stored empty text ('') apart from an absent one (none).
  const auto show = [](const auto& result) -> std::string {
    if (!result)
      return "error: " + result.error();
    using T = std::decay_t<decltype(result.value())>;
    // The branches must be chosen at compile time, because each compiles only for its own value
    // type. bool needs its own branch: std::to_string would print true as "1".
    if constexpr (std::is_same_v<T, std::string>)
      return "'" + result.value() + "'";
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
      return result.value() ? "'" + *result.value() + "'" : "none";
    else if constexpr (std::is_same_v<T, bool>)
      return result.value() ? "true" : "false";
    else
      return std::to_string(result.value());
  };
  const auto text = [&](const Statement& s) { return show(s.text(0)); };
  const auto optional_text = [&](const Statement& s) { return show(s.optional_text(0)); };
  const auto int64 = [&](const Statement& s) { return show(s.int64(0)); };
  const auto flag = [&](const Statement& s) { return show(s.flag(0)); };
  const std::vector<Case> cases = {
      {"text", "'abc'", text, "'abc'"},
      {"text from NULL", "NULL", text, "error: column 0 (v) holds NULL where TEXT is required"},
      {"text from integer", "7", text, "error: column 0 (v) holds INTEGER where TEXT is required"},
      {"text from blob", "x'00'", text, "error: column 0 (v) holds BLOB where TEXT is required"},
      {"optional text from NULL", "NULL", optional_text, "none"},
      {"optional empty text", "''", optional_text, "''"},
      {"optional text from real", "1.5", optional_text,
       "error: column 0 (v) holds REAL where TEXT is required"},
      {"integer", "-3", int64, "-3"},
      {"integer from text", "'3'", int64,
       "error: column 0 (v) holds TEXT where INTEGER is required"},
      {"flag 1", "1", flag, "true"},
      {"flag 0", "0", flag, "false"},
      {"flag 2 is not true", "2", flag, "false"},
      {"flag from NULL", "NULL", flag, "error: column 0 (v) holds NULL where INTEGER is required"},
  };
  TempDir dir;
  auto db = Connection::open(dir.file("t.sqlite")).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is pasted in as a SQL literal so that the literal alone decides the storage class.
    // The alias v is the column name that the expected errors quote.
    auto statement = db.prepare("SELECT " + c.value_sql + " AS v");
    ASSERT_TRUE(statement) << statement.error();
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(c.read(*statement), c.expected);
  }
}

TEST(Connection, ErrorsAreSQLiteMessages) {
  TempDir dir;
  auto db = Connection::open(dir.file("t.sqlite")).value();
  // A syntax error shows up while preparing, before anything is bound or stepped.
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error");
  ASSERT_TRUE(db.execute_script("CREATE TABLE t (v TEXT NOT NULL)"));
  // This SQL is valid, so the failure comes only when the row is written: nullptr is bound as NULL
  // and breaks the column's constraint.
  auto null_insert = db.execute("INSERT INTO t (v) VALUES (?1)", nullptr);
  ASSERT_FALSE(null_insert);
  EXPECT_EQ(null_insert.error(), "NOT NULL constraint failed: t.v");
}

TEST(Connection, RejectsAPathThatIsNotText) {
  TempDir dir;
  // The byte 0xff never occurs in valid UTF-8, so this path cannot be text.
  const std::string path = dir.file("bad-\xff.sqlite");
  auto opened = Connection::open(path);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(std::filesystem::exists(path));

  // URI names are accepted.
  auto uri = Connection::open("file:" + dir.file("uri.sqlite"));
  ASSERT_TRUE(uri) << uri.error();
  ASSERT_TRUE(uri->execute_script("CREATE TABLE t (v)"));
  // The file stands under the plain name, which shows that "file:" was read as a URI scheme and
  // not as part of the file name.
  EXPECT_TRUE(std::filesystem::exists(dir.file("uri.sqlite")));
}

TEST(Connection, OpenExistingDoesNotCreateTheFile) {
  TempDir dir;
  auto opened = Connection::open_existing(dir.file("absent.sqlite"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unable to open database file");
  // A failed open must not leave an empty database behind, or the next open_existing would succeed
  // on it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent.sqlite")));
}

TEST(Connection, CachedStatementsComeBackResetWithoutParameters) {
  TempDir dir;
  auto db = Connection::open(dir.file("t.sqlite")).value();
  auto first = db.prepare_cached("SELECT quote(?1)");
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->bind(1, "a"));
  // Leaves the statement standing on a row with 'a' still bound, the state that the next
  // prepare_cached has to clear.
  ASSERT_TRUE((*first)->step().value());
  // Taken again before it finished stepping.
  auto second = db.prepare_cached("SELECT quote(?1)");
  ASSERT_TRUE(second);
  // Equal SQL text gives the same statement object, so taking it again also rewinds it for whoever
  // still holds the first pointer.
  EXPECT_EQ(*first, *second);
  ASSERT_TRUE((*second)->step().value());
  // In SQLite a reset alone keeps the bindings. NULL here, and not 'a', shows that the parameters
  // were cleared as well.
  EXPECT_EQ((*second)->text(0).value(), "NULL");
  auto other = db.prepare_cached("SELECT 2");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

// Gives each test an open connection and three tables. The child table's foreign key is deferred,
// so a row without a parent can be inserted and fails only at commit.
class TransactionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(db.execute_script("CREATE TABLE parent (id TEXT PRIMARY KEY);"
                                  "CREATE TABLE child (parent_id TEXT REFERENCES parent(id) "
                                  "DEFERRABLE INITIALLY DEFERRED);"
                                  "CREATE TABLE t (v TEXT)"));
  }
  // The table name is joined into the SQL because a parameter can stand for a value but not for an
  // identifier.
  std::int64_t count(const char* table) {
    auto statement = db.prepare(std::string("SELECT COUNT(*) FROM ") + table).value();
    EXPECT_TRUE(statement.step().value());
    return statement.int64(0).value();
  }

  // Must be declared before db: the connection's initialiser takes its path from here, and members
  // are destroyed in reverse order, so the connection closes before the folder object goes.
  TempDir dir;
  Connection db = Connection::open(dir.file("t.sqlite")).value();
};

TEST_F(TransactionTest, RollsBackUnlessCommitted) {
  {
    // No commit follows, so leaving the block destroys the guard with the transaction still open,
    // and that must roll the insert back.
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES ('dropped')"));
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count("t"), 0);

  {
    auto tx = db.begin(TransactionKind::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES ('kept')"));
    // After a commit the guard's destruction must not undo anything; the count of 1 below is taken
    // once the guard is gone.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count("t"), 1);
}

TEST_F(TransactionTest, FailedCommitRollsBackAndReportsTheCommitError) {
  auto tx = db.begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES ('x')"));
  // Deferred foreign keys are only checked at COMMIT.
  ASSERT_TRUE(db.execute("INSERT INTO child (parent_id) VALUES ('nobody')"));
  // SQLite leaves the transaction open when a deferred foreign key makes COMMIT fail. The guard
  // therefore has to roll back itself, and still report the COMMIT error and not the outcome of
  // the rollback.
  auto committed = tx->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(db.in_transaction());
  // The row in t broke no constraint, but it belongs to the same transaction and goes with the
  // orphan.
  EXPECT_EQ(count("t"), 0);
  EXPECT_EQ(count("child"), 0);
}

TEST_F(TransactionTest, BeginInsideATransactionFails) {
  auto outer = db.begin();
  ASSERT_TRUE(outer);
  // SQLite does not nest BEGIN. The second call has to return the error, not a guard that could
  // end the outer transaction.
  auto inner = db.begin();
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
}

// Readers are not held up by a writer: the journal is a write-ahead log.
class ReaderWriterTest : public CacheTest {};

TEST_F(ReaderWriterTest, ReadersSeeCommittedRowsWhileAWriteIsOpen) {
  ASSERT_TRUE(upsert_cached_message(db_path, sample_message("old")));
  auto writer = connect();
  // An immediate transaction takes the write lock at BEGIN, so the reads below run while a writer
  // is certainly active.
  auto tx = writer.begin(TransactionKind::immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(upsert_message_row(writer, sample_message("new")));

  // The reads are given the path and not the writer's connection, whose own uncommitted row would
  // be visible to it.
  auto old_message = get_cached_message_by_id(db_path, "old");
  ASSERT_TRUE(old_message) << old_message.error();
  EXPECT_TRUE(old_message->has_value());
  auto new_message = get_cached_message_by_id(db_path, "new");
  ASSERT_TRUE(new_message) << new_message.error();
  // A missing message is a success holding an empty optional. The assertion above it rules out a
  // read that failed, for example on a lock.
  EXPECT_FALSE(new_message->has_value());

  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(get_cached_message_by_id(db_path, "new")->has_value());
}

} // namespace
} // namespace kalvo::db

namespace kalvo::db {
namespace {

// In a child process with mounts of its own: the cache on a small tmpfs, written until the disk
// is full, then with the file system read-only. Prints each failure's text and exits with 0 when
// both start with the system's words and keep SQLite's after them.
void write_on_a_small_file_system(const std::string& folder) {
  // The order matters: first a mount namespace for this process, then private propagation for the
  // whole tree, so that later mounts do not spread to the parent namespace, and only then the
  // tmpfs. Exit code 2 marks a system that refuses one of these steps.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
    std::fprintf(stderr, "no mount here: %s\n", std::strerror(errno));
    std::exit(2);
  }
  const std::string path = folder + "/cache.sqlite";
  std::string full;
  {
    // The connection lives in an inner block so that it is closed before the remount; Linux
    // refuses a read-only remount while a file there is open for writing.
    auto db = Connection::open(path);
    if (!db || !db->execute_script("CREATE TABLE t(x BLOB)"))
      std::exit(3);
    // Sixteen blobs of 16384 bytes already make 262144 bytes, the whole 256k, so the disk fills
    // within the first sixteen inserts. The limit of 1000 only stops the loop if no error ever
    // comes.
    for (int i = 0; i < 1000 && full.empty(); ++i) {
      auto written = db->execute_script("INSERT INTO t VALUES (zeroblob(16384))");
      if (!written)
        full = written.error();
    }
  }
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    std::fprintf(stderr, "no read-only remount: %s\n", std::strerror(errno));
    std::exit(4);
  }
  std::string read_only;
  // Read-only storage may be noticed while opening or only at the first write, so the text is
  // taken from whichever fails. If neither does, it stays empty and the check below fails.
  if (auto reopened = Connection::open(path)) {
    if (auto written = reopened->execute_script("DELETE FROM t"); !written)
      read_only = written.error();
  } else {
    read_only = reopened.error();
  }
  // Death tests match their pattern against the child's standard error, so the texts are printed
  // there.
  std::fprintf(stderr, "full=[%s] read_only=[%s]\n", full.c_str(), read_only.c_str());
  // Starting with the prefix is not enough: the text must also be longer than it, which proves
  // that something follows the Portuguese words.
  const bool ok =
      full.starts_with("Não há espaço livre no disco: ") &&
      full.size() > std::string_view("Não há espaço livre no disco: ").size() &&
      read_only.starts_with("O armazenamento está somente para leitura: ") &&
      read_only.size() > std::string_view("O armazenamento está somente para leitura: ").size();
  std::exit(ok ? 0 : 1);
}

TEST(ConnectionDeathTest, AFullDiskAndReadOnlyStorageSayFirstInPortugueseWhatHappened) {
  // This style starts the test binary afresh for the child and runs this test again up to
  // EXPECT_EXIT, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folder =
      std::filesystem::temp_directory_path() / ("kalvo-small-fs-" + std::to_string(::getpid()));
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs privileges this run does not have";
  std::filesystem::create_directories(folder);
  // Both conditions must hold: exit code 0, which the child gives only when both texts passed, and
  // the printed line on standard error.
  EXPECT_EXIT(write_on_a_small_file_system(folder.string()), ::testing::ExitedWithCode(0),
              "full=\\[.*\\] read_only=\\[.*\\]");
  std::filesystem::remove(folder);
}

} // namespace
} // namespace kalvo::db
