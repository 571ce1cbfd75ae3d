/*
 * Checks the cached-mail search against a SQLite cache filled with small hand-made sets of mail.
 * SearchTest supplies the message builder, a fixed mailbox and a search helper that pages by plain
 * offset; PagingTest adds mail with many equal times and compares the search that uses a
 * PageMemory with that helper. Rows are mostly compared by id, in order, so one list checks
 * filter, order and page bounds together. The remaining tests look at whole rows, the page size
 * cap, SQLite's query plan, database failures, the local account and request texts that look like
 * SQL.
 */
#include "modules/search/search.h"

#include "modules/db/message_store.h"
#include "modules/db/testing/test_support.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kalvo::search {
namespace {

using records::CachedMessage;
using records::SearchRequest;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each test that needs mail stores it itself, since some start from an empty table and fill it in
// their own way.
class SearchTest : public db::testing::CacheTest {
protected:
  // Fields not given here keep the values of sample_message, and some cases rely on them, such as
  // the query "ana@" that finds both messages of a2. The body is always overwritten, with an empty
  // text by default, so a query can match in a body only where a test put one.
  static CachedMessage message(const std::string& id, const std::string& account,
                               const std::string& folder, const std::string& received_at,
                               const std::string& subject, const std::string& body = "") {
    CachedMessage m = db::testing::sample_message(id, account, folder, received_at);
    m.subject = subject;
    m.body = body;
    return m;
  }

  // Each message is there for some case: m1 and m5 share a time to show the tie rule, m4 belongs
  // to the local account, m6 has no date, m7 can be found by its file name, and m3 lies one second
  // before midnight for the date bounds. Changing a text or time here can change the expected ids
  // of several cases. A failed ASSERT leaves only this helper, and the calling test goes on.
  void store_fixture() {
    // The one message with a copy recipient, a category and its flags set, so that the whole-row
    // comparison further down would notice a column that is dropped or swapped.
    CachedMessage m5 = message("m5", "a2", "inbox", "2026-01-10T08:00:00+00:00", "Pedido");
    m5.ccAddr = "Carla <carla@example.com>";
    m5.category = "Trabalho";
    m5.isRead = true;
    m5.isImportant = true;
    std::vector<db::CachedMessageWithAttachments> batch = {
        {message("m1", "a1", "inbox", "2026-01-10T08:00:00+00:00", "Relatório mensal",
                 "O orçamento segue em anexo"),
         {}},
        {message("m2", "a1", "archive", "2026-01-11T09:30:00+00:00", "Reunião ÉPICA"), {}},
        {message("m3", "a2", "inbox", "2026-01-10T23:59:59+00:00", "Fatura-2026"), {}},
        {message("m4", "local", "inbox", "2026-01-09T00:00:00+00:00", "Rascunho"), {}},
        {m5, {}},
        {message("m6", "a1", "inbox", "", "Sem data"), {}},
        {message("m7", "a1", "inbox", "2026-01-10T12:00:00+00:00", "Documentos"),
         {db::testing::sample_attachment("m7", "2", "contrato-assinado.pdf")}},
    };
    // m7 has to stay last in the batch, because back() is how it gets its flag. The file name
    // search reads the attachments table and not this flag, which is checked separately.
    batch.back().message.hasAttachments = true;
    auto stored = db::store_synced_messages(db_path, batch);
    ASSERT_TRUE(stored) << stored.error();
  }

  // Uses the overload without a PageMemory, so the rows come from LIMIT and OFFSET alone; the
  // paging tests take that as their reference. A failed search is recorded as a test failure and
  // answered with an empty list, so a test that expects no rows cannot pass because of an error.
  std::vector<CachedMessage> search(const SearchRequest& request) {
    auto found = search_cached_messages(db_path, request);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<CachedMessage>{};
  }
};

// Keeps the order of the rows, since the order is part of what the tests compare.
std::vector<std::string> ids(const std::vector<CachedMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    out.push_back(m.id);
  return out;
}

// Lets a request with a few changed fields be written as one expression inside a table of cases;
// fields left alone keep the defaults of SearchRequest.
template <class F> SearchRequest request(F change) {
  SearchRequest r;
  change(r);
  return r;
}

TEST_F(SearchTest, FiltersOrderAndPages) {
  store_fixture();
  // Also the expected answer of the cases with blank filters: if a blank value reached the SQL as
  // a filter, rows would be missing from this list.
  const std::vector<std::string> all = {"m2", "m3", "m7", "m5", "m1", "m4", "m6"};
  struct Case {
    const char* name;
    SearchRequest request;
    std::vector<std::string> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no filter: every account, local included, newest first, ties by greater id, no date last",
       {}, all},
      {"a blank account applies no filter", request([](auto& r) { r.accountId = " \t"; }), all},
      {"account", request([](auto& r) { r.accountId = "a1"; }), {"m2", "m7", "m1", "m6"}},
      {"account compared exactly", request([](auto& r) { r.accountId = "A1"; }), {}},
      {"account as sent, untrimmed", request([](auto& r) { r.accountId = " a1"; }), {}},
      {"' local ' is not the local marker", request([](auto& r) { r.accountId = " local "; }), {}},
      {"folder", request([](auto& r) { r.folder = "archive"; }), {"m2"}},
      {"a blank folder applies no filter", request([](auto& r) { r.folder = ""; }), all},
      {"account and folder", request([](auto& r) { r.accountId = "a1"; r.folder = "inbox"; }),
       {"m7", "m1", "m6"}},
      {"a query of spaces applies no filter", request([](auto& r) { r.query = "   "; }), all},
      {"query trimmed, ASCII letters in any case", request([](auto& r) { r.query = " RELAT "; }),
       {"m1"}},
      {"an accented capital does not match its small form",
       request([](auto& r) { r.query = "épica"; }), {}},
      {"an accented capital matches itself", request([](auto& r) { r.query = "ÉPICA"; }), {"m2"}},
      {"_ matches any one character", request([](auto& r) { r.query = "Fatura_2026"; }), {"m3"}},
      {"% matches any run", request([](auto& r) { r.query = "Reuni%PICA"; }), {"m2"}},
      {"% matches the empty run", request([](auto& r) { r.query = "Reunião% ÉPICA"; }), {"m2"}},
      {"the body is searched without includeBody",
       request([](auto& r) { r.query = "orçamento"; }), {"m1"}},
      {"copy recipients", request([](auto& r) { r.query = "carla@"; }), {"m5"}},
      {"an attachment's file name", request([](auto& r) { r.query = "contrato-assinado"; }),
       {"m7"}},
      {"query and account", request([](auto& r) { r.query = "ana@"; r.accountId = "a2"; }),
       {"m3", "m5"}},
      {"lower date bound inclusive",
       request([](auto& r) { r.dateFrom = "2026-01-10T08:00:00+00:00"; }),
       {"m2", "m3", "m7", "m5", "m1"}},
      {"a calendar date as upper bound excludes that day's mail",
       request([](auto& r) { r.dateTo = "2026-01-10"; }), {"m4", "m6"}},
      {"both date bounds", request([](auto& r) {
         // The bounds compare as text. m3's time equals the upper bound and is kept, m2 is a day
         // later, m4 a day earlier, and m6 drops out because its empty time sorts below the lower
         // bound.
         r.dateFrom = "2026-01-10T00:00:00+00:00";
         r.dateTo = "2026-01-10T23:59:59+00:00";
       }), {"m3", "m7", "m5", "m1"}},
      {"blank dates apply no filter", request([](auto& r) { r.dateFrom = " "; r.dateTo = ""; }),
       all},
      {"limit", request([](auto& r) { r.limit = 2; }), {"m2", "m3"}},
      {"limit and offset", request([](auto& r) { r.limit = 2; r.offset = 2; }), {"m7", "m5"}},
      {"limit 0 counts as 1", request([](auto& r) { r.limit = 0; }), {"m2"}},
      {"an offset past the end", request([](auto& r) { r.offset = 7; }), {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = search(c.request);
    EXPECT_THAT(ids(found), ElementsAreArray(c.expected));
    // No case sets includeBody, so bodies must be absent even from the row that was found through
    // its body.
    for (const auto& m : found)
      EXPECT_EQ(m.body, std::nullopt) << m.id;
  }
}

// Reading columns back in the wrong place would not show in a list of ids, so this test compares
// the fields themselves.
TEST_F(SearchTest, RowsAreReadWholeAndBodiesOnlyWhenAsked) {
  store_fixture();
  const auto with_bodies = search(request([](auto& r) {
    r.includeBody = true;
    r.accountId = "a1";
  }));
  // Fixes the positions used below: 0 is m2, 1 is m7 and 2 is m1.
  ASSERT_EQ(ids(with_bodies), (std::vector<std::string>{"m2", "m7", "m1", "m6"}));
  EXPECT_EQ(with_bodies[2].body, "O orçamento segue em anexo");
  EXPECT_EQ(with_bodies[0].body, std::nullopt); // an empty stored body
  EXPECT_TRUE(with_bodies[1].hasAttachments);

  const auto found = search(request([](auto& r) { r.query = "Pedido"; }));
  ASSERT_EQ(found.size(), 1u);
  // Built with the same helper as the stored message, so the sample values agree as well. The body
  // is then reset because this request does not ask for it.
  CachedMessage expected = message("m5", "a2", "inbox", "2026-01-10T08:00:00+00:00", "Pedido");
  expected.body.reset();
  expected.ccAddr = "Carla <carla@example.com>";
  expected.category = "Trabalho";
  expected.isRead = true;
  expected.isImportant = true;
  EXPECT_EQ(found[0], expected);
}

// All 120 rows share one time, so the id alone decides the order. The padding to three digits
// matters because ids compare as text: without it "m99" would sort above "m120". The limit of 1000
// is cut to 100, which gives m120 down to m021, and offset 100 leaves the other 20.
TEST_F(SearchTest, APageHoldsAtMost100Rows) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO messages (id, account_id, folder, received_at) "
      "SELECT printf('m%03d', i), 'a1', 'inbox', '2026-01-01T00:00:00+00:00' FROM n");
  const auto page = search(request([](auto& r) { r.limit = 1000; }));
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.front().id, "m120");
  EXPECT_EQ(search(request([](auto& r) {
              r.limit = 1000;
              r.offset = 100;
            })).size(),
            20u);
}

// Mail of two accounts in which many messages share their time, so that every page boundary
// falls inside a run of equal times.
class PagingTest : public SearchTest {
protected:
  void SetUp() override {
    SearchTest::SetUp();
    std::vector<db::CachedMessageWithAttachments> batch;
    // 7 and 23 have no common factor, so i * 7 modulo 23 gives each id from p00 to p22 exactly
    // once, starting p00, p07, p14, p21, p05. The times repeat every 3 messages, which puts 8, 8
    // and 7 messages on the three days, while accounts and folders repeat every 5 and 4 and so mix
    // within each day.
    for (int i = 0; i < 23; ++i) {
      const std::string id = fmt::format("p{:02}", (i * 7) % 23); // stored out of order
      CachedMessage m =
          message(id, i % 5 == 0 ? "a2" : "a1", i % 4 == 0 ? "archive" : "inbox",
                  fmt::format("2026-01-{:02}T08:00:00+00:00", 10 + i % 3), "Pedido " + id);
      batch.push_back({m, {}});
    }
    // batch[4] is p05, as 4 * 7 = 28 leaves 5 modulo 23. Its two file names both match "pedido",
    // which would list it twice if the search joined the attachments instead of testing for their
    // existence.
    batch[4].attachments = {db::testing::sample_attachment(batch[4].message.id, "2", "pedido.pdf"),
                            db::testing::sample_attachment(batch[4].message.id, "3", "pedido.txt")};
    // Takes "Pedido" out of the subject, leaving the file names to match.
    batch[4].message.subject = "Outro";
    auto stored = db::store_synced_messages(db_path, batch);
    ASSERT_TRUE(stored) << stored.error();
  }

  // Every page of `base` from offset 0 until an empty page, `limit` rows a page.
  std::vector<std::string> page_through(SearchRequest base, std::uint32_t limit,
                                        PageMemory& pages) {
    std::vector<std::string> seen;
    base.limit = limit;
    // Offsets grow by the limit even after a short page. With 23 rows and a limit of 2, the page
    // at 22 has one row and is remembered as followed by 23; the request at 24 finds no such
    // entry, goes by its offset and comes back empty, which ends the loop.
    for (base.offset = 0;; base.offset += limit) {
      auto page = search_cached_messages(db_path, base, pages);
      EXPECT_TRUE(page) << page.error();
      if (!page || page->empty())
        return seen;
      for (const auto& m : *page)
        seen.push_back(m.id);
    }
  }

  // Different sets of filters give different SQL and different page keys. Each request must match
  // at least five rows, as the test below asks for offsets up to 4.
  static std::vector<SearchRequest> requests() {
    return {
        {},
        request([](auto& r) { r.folder = "inbox"; }),
        request([](auto& r) {
          r.accountId = "a1";
          r.folder = "inbox";
        }),
        request([](auto& r) { r.accountId = "a1"; }),
        request([](auto& r) { r.query = "pedido"; }),
        request([](auto& r) {
          r.folder = "inbox";
          // Falls after the mail of the 11th and before that of the 12th, so the newest of the
          // three days is left out.
          r.dateTo = "2026-01-11T23:00:00+00:00";
        }),
    };
  }
};

TEST_F(PagingTest, PagesAcrossEqualTimesAreThoseOfTheOffsets) {
  for (const SearchRequest& base : requests()) {
    SCOPED_TRACE(fmt::format("account {} folder {} query '{}'", base.accountId.value_or("-"),
                             base.folder.value_or("-"), base.query));
    SearchRequest whole = base;
    // The largest page allowed, enough to hold all 23 messages at once.
    whole.limit = 100;
    const std::vector<std::string> expected = ids(search(whole));
    ASSERT_GT(expected.size(), 4u);
    for (const std::uint32_t limit : {1u, 2u, 3u}) {
      SCOPED_TRACE(limit);
      // A new memory for each limit, because the page key holds the path and the filters but not
      // the limit, so ends left by one limit could serve another.
      PageMemory pages;
      EXPECT_THAT(page_through(base, limit, pages), ElementsAreArray(expected));
      // Pages asked out of turn, and again, are those of their offsets.
      for (const std::uint32_t offset : {4u, 1u, 4u, 0u, 2u, 3u}) {
        // Covers both ways of serving a page. With a limit of 1 over all 23 messages, the run
        // above leaves only the ends for offsets 8 to 23, as 16 entries are kept. Offset 4 is then
        // served by count, while offsets 2 and 3 continue from the ends that the requests for 1
        // and 2 have just left.
        SearchRequest page = base;
        page.limit = limit;
        page.offset = offset;
        auto found = search_cached_messages(db_path, page, pages);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(ids(*found), ids(search(page))) << "offset " << offset;
      }
    }
  }
}

// By offset alone, the second page would go wrong here: two new rows sort above the first page, so
// offset 5 would show its last two rows again. The remembered end of the first page prevents that.
TEST_F(PagingTest, MailStoredBetweenPagesIsNeitherRepeatedNorSkipped) {
  const SearchRequest inbox = request([](auto& r) { r.folder = "inbox"; });
  SearchRequest whole = inbox;
  whole.limit = 100;
  const std::vector<std::string> before = ids(search(whole));

  PageMemory pages;
  SearchRequest first = inbox;
  first.limit = 5;
  auto page = search_cached_messages(db_path, first, pages);
  ASSERT_TRUE(page) << page.error();
  std::vector<std::string> seen = ids(*page);

  // Between the two requests: a newer message above the page just shown, one that ties with its
  // last row and sorts before it, and one among the rows still to come.
  const std::string last_time = page->back().receivedAt;
  auto stored = db::store_synced_messages(
      db_path, std::vector<db::CachedMessageWithAttachments>{
                   {message("n-newest", "a1", "inbox", "2026-02-01T00:00:00+00:00", "Novo"), {}},
                   {message("zz-tie", "a1", "inbox", last_time, "Empate"), {}},
                   {message("n-older", "a2", "inbox", "2026-01-10T09:00:00+00:00", "Antigo"), {}},
               });
  ASSERT_TRUE(stored) << stored.error();

  // The comma moves the offset on before the last page is tested, so the first request here is for
  // offset 5 and the loop stops after an empty page. The 17 old messages of the inbox and n-older
  // come as pages of 5, 5, 5 and 3. The request at 20 matches no remembered end, and since the
  // inbox now holds 20 rows it is empty.
  for (SearchRequest next = first; next.offset += 5, !page->empty();) {
    page = search_cached_messages(db_path, next, pages);
    ASSERT_TRUE(page) << page.error();
    for (const auto& m : *page)
      seen.push_back(m.id);
  }
  // Every message of the first list once, in its order; of the new ones only the one stored
  // below the first page, at its place.
  std::vector<std::string> with_older = ids(search(whole));
  // The two messages stored above the end of the first page are left out, as continuing from that
  // end never goes back to them.
  std::erase(with_older, "n-newest");
  std::erase(with_older, "zz-tie");
  EXPECT_THAT(seen, ElementsAreArray(with_older));
  EXPECT_EQ(with_older.size(), before.size() + 1);
}

TEST_F(PagingTest, ListPagesStepOverRowsInTheIndexAndSearchesReadAttachmentsPerMessage) {
  // Returns the plan's steps as text, one per line; column 3 is the detail text of EXPLAIN QUERY
  // PLAN. The values stay unbound because the statement is explained, not run for its rows.
  const auto plan = [&](const SearchStatement& statement) {
    auto connection = connect();
    auto explain = connection.prepare("EXPLAIN QUERY PLAN " + statement.sql);
    EXPECT_TRUE(explain) << explain.error();
    std::string steps;
    while (explain && explain->step().value())
      steps += explain->text(3).value() + "\n";
    return steps;
  };
  // Only its presence changes the SQL text, so the row it names need not exist.
  const PageEnd end{"2026-01-11T08:00:00+00:00", "p09"};
  const struct {
    SearchRequest list;
    const char* index;
  } lists[] = {
      {request([](auto& r) { r.folder = "inbox"; }), "idx_messages_folder_page ("},
      {request([](auto& r) {
         r.accountId = "a1";
         r.folder = "inbox";
       }),
       "idx_messages_account_folder_received ("},
  };
  // Copies each entry, since the offset is changed. The large offset ends up in the SQL only
  // without a page end; with one, the statement starts at offset 0.
  for (auto [list, index] : lists) {
    list.offset = 90000;
    for (const PageEnd* after : {static_cast<const PageEnd*>(nullptr), &end}) {
      const std::string steps = plan(build_search_statement(list, after));
      // The index name is given with its opening parenthesis, which SQLite prints before the
      // columns it seeks by, so walking the whole index without a seek would not match.
      SCOPED_TRACE(steps);
      // No sort: the rows come in the order from the index, and those skipped are never read.
      EXPECT_THAT(steps, HasSubstr(index));
      // SQLite names a temporary B-tree in the plan when it has to sort the rows itself.
      EXPECT_THAT(steps, Not(HasSubstr("TEMP B-TREE")));
    }
  }
  const std::string steps = plan(build_search_statement(request([](auto& r) {
    r.query = "pedido";
    r.accountId = "a1";
  })));
  EXPECT_THAT(steps, HasSubstr("SEARCH attachments USING INDEX idx_attachments_message"));
  EXPECT_THAT(steps, Not(HasSubstr("SCAN attachments")));
  // This step would appear if the attachments were gathered into a list first, as for IN with a
  // subquery, instead of being looked up for each message.
  EXPECT_THAT(steps, Not(HasSubstr("LIST SUBQUERY")));
  // A message with two matching file names is found once.
  EXPECT_THAT(ids(search(request([](auto& r) { r.query = "pedido."; }))),
              ElementsAreArray(std::vector<std::string>{"p05"}));
}

TEST_F(SearchTest, TheLocalAccountIsNeverSearched) {
  // A data folder without a database, where any search that opens it fails.
  const auto elsewhere = dir.path() / "missing";
  const std::string missing_db = (elsewhere / "Kalvo" / "cache.sqlite").string();
  for (const char* account : {"local", "LOCAL", "Local"}) {
    auto found =
        search_cached_messages(missing_db, request([&](auto& r) { r.accountId = account; }));
    ASSERT_TRUE(found) << account << ": " << found.error();
    EXPECT_THAT(*found, IsEmpty());
  }
  // The counterpart: the same path does fail for another account, so the empty answers above came
  // from not opening the database at all.
  EXPECT_FALSE(search_cached_messages(missing_db, request([](auto& r) { r.accountId = "a1"; })));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// The damaged row is the fifth in order in the first case and the last in the second, so good rows
// have already been read when the error comes, and still none may be returned. Each case stores
// the mail anew and empties the table afterwards.
TEST_F(SearchTest, ADatabaseErrorFailsTheWholeSearch) {
  struct Case {
    const char* name;
    const char* arrange;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a text column holding a blob", "UPDATE messages SET from_addr = X'41' WHERE id = 'm1'",
       "column 3 (from_addr) holds BLOB where TEXT is required"},
      {"a flag holding text", "UPDATE messages SET is_read = 'sim' WHERE id = 'm6'",
       "column 11 (is_read) holds TEXT where INTEGER is required"},
      {"no messages table", "DROP TABLE attachments; DROP TABLE messages",
       "no such table: messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_fixture();
    sql(c.arrange);
    auto found = search_cached_messages(db_path, {});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.error);
    ASSERT_TRUE(db::open_cache_database(db_path)); // the table back for the next case
    sql("DELETE FROM messages");
  }
}

// Each filter carries text that would change the statement if it were pasted in. The SQL may hold
// only its fixed pieces, and those contain none of the fragments checked below.
TEST_F(SearchTest, RequestTextsNeverBecomeSql) {
  store_fixture();
  SearchRequest hostile;
  hostile.accountId = "a1' OR '1' = '1";
  hostile.folder = "inbox\"; --";
  hostile.query = "x') OR 1 = 1; DROP TABLE messages; --";
  hostile.dateFrom = "0' OR 'a' = 'a";
  hostile.dateTo = "9); DELETE FROM messages; --";
  const SearchStatement statement = build_search_statement(hostile);
  for (const char* piece : {"'", "\"", "--", ";", "DROP", "DELETE"})
    EXPECT_THAT(statement.sql, Not(HasSubstr(piece))) << piece;
  // One value each for account and folder, six copies of the query pattern and two dates. The
  // first pattern is therefore at index 2.
  EXPECT_EQ(statement.values.size(), 10u);
  EXPECT_EQ(statement.values[2], "%" + hostile.query + "%");

  EXPECT_THAT(search(hostile), IsEmpty());
  // All seven messages are still there, so nothing in the texts ran as a statement.
  EXPECT_EQ(search({}).size(), 7u);
}

} // namespace
} // namespace kalvo::search
