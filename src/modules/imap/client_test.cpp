/*
 * Plays scripted IMAP conversations against the client and checks both ends of them: the values or
 * errors the calls return, and the bytes the server received. In a script, "S:" lines are what the
 * server sends and "C:" lines what the client must write, in that order, so the tags A1, A2 and so
 * on also prove how many commands went out. A test builds its script, starts a server on it,
 * connects, makes its calls and then asks the server for its verdict once the run is over.
 * Conversations go through the server's own connector, except the rejected greetings, which go
 * over TLS with a test authority. Table-driven tests give each case a fresh server and client, so
 * no session state passes from one case to the next.
 */
#include "modules/imap/client.h"

#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kalvo::imap {
namespace {

using namespace std::chrono_literals;
using test_support::hang_up;
using test_support::InProcessServer;
using test_support::script;
using test_support::ScriptedServer;
using test_support::ScriptStep;
using test_support::send_raw;
using test_support::stall;
using test_support::test_ca;

// Announces LITERAL+, so a literal sent before the login goes out as {n+} with its bytes straight
// after. Scripts that depend on waiting for a "+" must start from a greeting without it.
const std::string kGreeting = "S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready";
// With no capability list the client knows no literal extension and must wait for "+". It does not
// ask for the list on connecting: the scripts that start with this line see LOGIN as A1.
const std::string kPlainGreeting = "S: * OK ready";
// Bound to the Base64 line below: a change here, or to the user name the XOAUTH2 test passes,
// needs that line encoded again.
const std::string kToken = "ya29.token";
// Base64 of "user=ana@example.com" 0x01 "auth=Bearer ya29.token" 0x01 0x01.
const std::string kXoauth2 = "dXNlcj1hbmFAZXhhbXBsZS5jb20BYXV0aD1CZWFyZXIgeWEyOS50b2tlbgEB";

// Five seconds to connect and for each read or write, so a client waiting for a line its script
// never sends fails the test soon instead of after the default 120 s. The memory limits keep their
// defaults, which one test relies on for its error text.
Limits quick_limits() {
  Limits limits;
  limits.time = {5s, 5s};
  return limits;
}

const net::TlsClient& test_tls() {
  // Built at the first call and shared by later ones; the reference returned stays valid until the
  // process ends, so callers may keep it.
  static const net::TlsClient client =
      net::TlsClient::create(net::TlsTrust::from_ca_file(test_ca().ca_certificate.string()))
          .value();
  return client;
}

// The greeting, then these lines of a conversation.
std::vector<ScriptStep> after_greeting(const std::vector<std::string>& lines) {
  // Starts from the greeting with LITERAL+, so literals in these lines must be written in the {n+}
  // form. Each line becomes a script of its own, appended in order.
  std::vector<ScriptStep> steps = script({kGreeting});
  for (const auto& line : lines)
    steps = std::move(steps) + script({line});
  return steps;
}

// Returns a client that has already read the greeting and sent nothing, so the first command of a
// test is A1. A test with its own limits passes them in place of the quick ones.
Client connect_to(const InProcessServer& server, const Limits& limits = quick_limits()) {
  auto client = Client::connect("localhost", static_cast<std::uint16_t>(server.port()),
                                server.connector(), limits);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and works only in
  // functions returning void.
  EXPECT_TRUE(client.ok()) << client.error();
  return std::move(client).value();
}

// Runs the conversation and checks that the server saw exactly its script.
void expect_script_played(const InProcessServer& server, Client& client) {
  // Closing sends no LOGOUT, so scripts checked here end without one. The verdict is read after
  // wait_done, when the server has finished. A failed ASSERT leaves this helper alone, not the
  // test that called it.
  client.close();
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
}

// One whole session from login to logout. The tagged answer to LOGIN carries a capability list, so
// no CAPABILITY command follows and SELECT is A2.
TEST(ImapClient, SynchronisesAnInboxWithTheExactBytesOnTheWire) {
  // The literal sizes count bytes with their line ends: {14} is "Subject: a" (10), its CRLF (2)
  // and the empty line (2), and the ")" after it closes the FETCH. The {5} cuts a BODYSTRUCTURE in
  // the middle, with "utf-8" as its literal, so the parser must go on with the same response after
  // the literal. The EXISTS lines inside the SEARCH and FETCH answers are news that may arrive
  // during any command and must not disturb it.
  InProcessServer server(
      script({kGreeting,
              R"(C: A1 LOGIN "ana@example.com" "p\"a\\ss w")",
              "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+ MOVE UIDPLUS] Logged in",
              "C: A2 SELECT \"INBOX\"",
              "S: * FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)",
              "S: * OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Flags permitted.",
              "S: * 3 EXISTS",
              "S: * 0 RECENT",
              "S: * OK [UIDVALIDITY 1700000000] UIDs valid",
              "S: * OK [UIDNEXT 12] Predicted next UID",
              "S: A2 OK [READ-WRITE] Select completed.",
              "C: A3 UID SEARCH ALL",
              "S: * 4 EXISTS",
              "S: * SEARCH 3 7 11",
              "S: A3 OK Search done",
              "C: A4 UID FETCH 7,11 (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])",
              "S: * 2 FETCH (UID 7 FLAGS (\\Seen) BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" "
              "{5}",
              "S: utf-8) NIL NIL \"7bit\" 4 1 NIL NIL NIL NIL) BODY[HEADER] {14}",
              "S: Subject: a",
              "S:",
              "S: )",
              "S: * 1 FETCH (FLAGS (\\Seen))",
              "S: * 9 FETCH (UID 99 FLAGS ())",
              "S: * 3 FETCH (UID 11 FLAGS ())",
              "S: * 5 EXISTS",
              "S: * 3 FETCH (BODY[HEADER] {0}",
              "S: )",
              "S: A4 OK Fetch completed.",
              "C: A5 LOGOUT",
              "S: * BYE Logging out",
              "S: A5 OK Logout completed."}));
  Client client = connect_to(server);
  EXPECT_TRUE(client.capabilities().has("LITERAL+"));
  ASSERT_TRUE(client.login("ana@example.com", "p\"a\\ss w").ok());
  EXPECT_TRUE(client.capabilities().has("MOVE"));
  // AUTH=PLAIN was in the greeting only. The list read at login replaces the earlier one and is
  // not merged into it.
  EXPECT_FALSE(client.capabilities().has("AUTH=PLAIN"));

  auto selected = client.select("INBOX");
  ASSERT_TRUE(selected.ok()) << selected.error();
  // The script later reports 4 and then 5 messages, but the status is what SELECT's own answer
  // told, so it stays at 3.
  EXPECT_EQ(selected->exists, 3u);
  EXPECT_EQ(selected->uid_validity, 1700000000u);
  EXPECT_EQ(selected->uid_next, 12u);
  EXPECT_EQ(selected->flags.size(), 5u);
  EXPECT_EQ(selected->permanent_flags, (std::vector<std::string>{"\\Deleted", "\\Seen", "\\*"}));
  EXPECT_FALSE(selected->read_only);
  EXPECT_EQ(client.selected_uid_validity(), 1700000000u);

  auto uids = client.uid_search_all();
  ASSERT_TRUE(uids.ok()) << uids.error();
  EXPECT_EQ(*uids, (std::vector<std::uint32_t>{3, 7, 11}));

  const std::vector<std::uint32_t> wanted = {7, 11};
  // Of five FETCH responses two messages come out. Number 1 has no UID and was never tied to one,
  // and UID 99 was not asked for, so both are dropped. Number 3 first comes with UID 11 and then
  // with only a header, which is merged into UID 11 by its message number.
  auto fetched = client.uid_fetch(
      wanted, {.uid = true, .flags = true, .body_structure = true, .body = BodySection::header});
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  ASSERT_EQ(fetched->size(), 2u);
  EXPECT_EQ((*fetched)[0].uid, 7u);
  EXPECT_EQ((*fetched)[0].flags, std::vector<std::string>{"\\Seen"});
  EXPECT_EQ((*fetched)[0].header, "Subject: a\r\n\r\n");
  ASSERT_TRUE((*fetched)[0].body_structure);
  EXPECT_EQ((*fetched)[0].body_structure->parameters[0].value, "utf-8");
  EXPECT_EQ((*fetched)[1].uid, 11u);
  // The literal {0} is a header of no bytes: it must be read without taking the ")" that follows
  // as part of it.
  EXPECT_EQ((*fetched)[1].header, "");

  ASSERT_TRUE(client.logout().ok());
  // No close() was called: logout drops the connection itself once the tagged answer is in.
  EXPECT_FALSE(client.is_open());
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
  EXPECT_TRUE(server.client_hung_up());
}

// Pins the written form of the commands, one per case. An exact script match also catches a stray
// command, since each case allows the client just one.
TEST(ImapClient, WritesEachCommandExactly) {
  const std::vector<std::uint32_t> one = {42};
  const std::vector<std::uint32_t> three = {1, 5, 9};
  const std::vector<std::string> seen = {"\\Seen"};
  const std::vector<std::string> keyword = {"Kalvo_Cliente_VIP"};
  struct Case {
    std::string name;
    std::vector<std::string> lines; // after the greeting
    std::function<Result<void>(Client&)> act;
  };
  // Drops the value of a Result and keeps its error, so calls returning different types fit the
  // one signature of `act`.
  const auto ok = [](auto result) -> Result<void> {
    if (!result)
      return result.take_error();
    return {};
  };
  // Two cases hold derived values. "Ágora" is sent in modified UTF-7: Á is U+00C1, whose 16 bits
  // cut into sixes give 0, 12 and 4, the letters AME, hence "&AME-gora". "<ação@b>" takes 10 bytes
  // in UTF-8, as ç and ã are two each, hence {10+}. The whole-body fetch asks for no UID, yet the
  // answer carries UID 42, and that ties the message to the request.
  const std::vector<Case> cases = {
      {"store added flag",
       {"C: A1 UID STORE 42 +FLAGS.SILENT (\\Seen)", "S: A1 OK done"},
       [&](Client& c) { return c.uid_store(one, FlagChange::add, seen); }},
      {"store removed keyword",
       {"C: A1 UID STORE 1,5,9 -FLAGS.SILENT (Kalvo_Cliente_VIP)", "S: A1 OK done"},
       [&](Client& c) { return c.uid_store(three, FlagChange::remove, keyword); }},
      {"copy to an accented mailbox",
       {"C: A1 UID COPY 42 \"&AME-gora\"", "S: A1 OK done"},
       [&](Client& c) { return ok(c.uid_copy(one, "Ágora")); }},
      {"move",
       {"C: A1 UID MOVE 42 \"Archive\"", "S: A1 OK done"},
       [&](Client& c) { return ok(c.uid_move(one, "Archive")); }},
      {"expunge",
       {"C: A1 UID EXPUNGE 42", "S: * 3 EXPUNGE", "S: A1 OK done"},
       [&](Client& c) { return c.uid_expunge(one); }},
      {"search by header",
       {"C: A1 UID SEARCH HEADER Message-ID \"<a@b>\"", "S: * SEARCH", "S: A1 OK done"},
       [&](Client& c) { return ok(c.uid_search_header("Message-ID", "<a@b>")); }},
      {"search by a non-ASCII header names its charset",
       {"C: A1 UID SEARCH CHARSET UTF-8 HEADER Message-ID {10+}", "C: <ação@b>", "S: * SEARCH 7",
        "S: A1 OK done"},
       [&](Client& c) { return ok(c.uid_search_header("Message-ID", "<ação@b>")); }},
      {"whole body as one item",
       {"C: A1 UID FETCH 42 BODY.PEEK[]", "S: * 1 FETCH (UID 42 BODY[] {2}", "S: hi)", "S: A1 OK"},
       [&](Client& c) { return ok(c.uid_fetch(one, {.uid = false, .body = BodySection::whole})); }},
      {"capability asked again",
       {"C: A1 CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A1 OK done"},
       [&](Client& c) { return ok(c.capability()); }},
      {"list with empty reference",
       {"C: A1 LIST \"\" *", "S: A1 OK done"},
       [&](Client& c) { return ok(c.list("", "*")); }},
      {"list asking for special use",
       {"C: A1 LIST \"\" * RETURN (SPECIAL-USE)", "S: A1 OK done"},
       [&](Client& c) { return ok(c.list("", "*", {.special_use = true})); }},
  };
  // A fresh connection for each case restarts the tags, which is why each table entry can begin at
  // A1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessServer server(after_greeting(c.lines));
    Client client = connect_to(server);
    auto result = c.act(client);
    EXPECT_TRUE(result.ok()) << result.error();
    expect_script_played(server, client);
  }
}

// A UID that names no message is no error to COPY or MOVE: what the answer tells of the
// messages taken is how a caller knows that anything was done.
TEST(ImapClient, TellsWhatACopyOrAMoveTook) {
  const std::vector<std::uint32_t> one = {42};
  struct Case {
    std::string name;
    std::vector<std::string> lines; // after the greeting
    bool move;
    TransferAnswer expected;
  };
  // COPYUID holds the UIDVALIDITY, the source UIDs and the destination UIDs. Sets are expanded,
  // and a range written backwards counts upwards: "40:42,45" gives 40, 41, 42, 45 and "9,12:10"
  // gives 9, 10, 11, 12, four against four. "41:42" against "7" is two against one, so no pairs
  // are given, yet `copy_uid` stays true because the code was there. The value 3857529045 does not
  // fit a signed 32-bit number. An untagged OK with another code, such as HIGHESTMODSEQ, counts
  // for nothing.
  const std::vector<Case> cases = {
      {"copy with COPYUID",
       {"C: A1 UID COPY 42 \"Archive\"", "S: A1 OK [COPYUID 9 42 7] Done"},
       false,
       {.copy_uid = true, .copied = CopyUid{9, {42}, {7}}}},
      {"copy of nothing",
       {"C: A1 UID COPY 42 \"Archive\"", "S: A1 OK No messages found."},
       false,
       {}},
      {"move with COPYUID before its EXPUNGE",
       {"C: A1 UID MOVE 42 \"Archive\"", "S: * OK [COPYUID 9 42 7] Moved UIDs.", "S: * 3 EXPUNGE",
        "S: A1 OK Move completed."},
       true,
       {.copy_uid = true, .expunged = 1, .copied = CopyUid{9, {42}, {7}}}},
      {"move whose COPYUID names sets and ranges",
       {"C: A1 UID MOVE 42 \"Archive\"", "S: * OK [COPYUID 3857529045 40:42,45 9,12:10] Moved.",
        "S: A1 OK Move completed."},
       true,
       {.copy_uid = true, .copied = CopyUid{3857529045, {40, 41, 42, 45}, {9, 10, 11, 12}}}},
      {"COPYUID whose arguments cannot be read",
       {"C: A1 UID COPY 42 \"Archive\"", "S: A1 OK [COPYUID 9 42] Done"},
       false,
       {.copy_uid = true, .copied = std::nullopt}},
      {"COPYUID with fewer destination UIDs than taken",
       {"C: A1 UID COPY 42 \"Archive\"", "S: A1 OK [COPYUID 9 41:42 7] Done"},
       false,
       {.copy_uid = true, .copied = std::nullopt}},
      {"move without UIDPLUS",
       {"C: A1 UID MOVE 42 \"Archive\"", "S: * 3 EXPUNGE", "S: A1 OK Done"},
       true,
       {.expunged = 1, .copied = std::nullopt}},
      {"move of nothing, another session's news aside",
       {"C: A1 UID MOVE 42 \"Archive\"", "S: * 4 EXISTS", "S: * OK [HIGHESTMODSEQ 9] Noted",
        "S: A1 OK No messages found."},
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessServer server(after_greeting(c.lines));
    Client client = connect_to(server);
    // Both commands are given UID 42, though one answer names further source UIDs. Those are
    // reported as the server told them, not cut down to the UIDs asked for.
    auto answer = c.move ? client.uid_move(one, "Archive") : client.uid_copy(one, "Archive");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Checked apart from `copied`: a caller that looked at `copied` alone would take an unreadable
    // COPYUID for a copy of nothing.
    EXPECT_EQ(answer->copy_uid, c.expected.copy_uid);
    EXPECT_EQ(answer->expunged, c.expected.expunged);
    EXPECT_EQ(answer->copied, c.expected.copied);
    expect_script_played(server, client);
  }
}

TEST(ImapClient, SendsLiteralsAsTheServerAllows) {
  struct Case {
    std::string name;
    std::string greeting;
    std::vector<std::string> login;
  };
  // Both passwords are 7 bytes: "senhaç" has five ASCII letters and a two-byte ç, and "sen", CRLF,
  // "ha" is 3 + 2 + 2. The line break inside the second splits one literal over two "C:" lines. In
  // the waiting case an untagged OK comes before the "+", and the client must take it as news and
  // keep waiting, not as leave to send. A "+" with no text after it is leave enough.
  const std::vector<Case> cases = {
      {"LITERAL+ announced in the greeting",
       kGreeting,
       {"C: A1 LOGIN \"ana\" {7+}", "C: senhaç", "S: A1 OK [CAPABILITY IMAP4rev1] in"}},
      {"synchronising literal waits for the continuation",
       kPlainGreeting,
       {"C: A1 LOGIN \"ana\" {7}", "S: * OK still there", "S: + go ahead", "C: senhaç",
        "S: A1 OK [CAPABILITY IMAP4rev1] in"}},
      {"password with a line feed",
       kPlainGreeting,
       {"C: A1 LOGIN \"ana\" {7}", "S: + ", "C: sen", "C: ha",
        "S: A1 OK [CAPABILITY IMAP4rev1] in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptStep> steps = script({c.greeting});
    for (const auto& line : c.login)
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    Client client = connect_to(server);
    // The password is picked by the case's name, so this string must stay equal to the one in the
    // table.
    const std::string password = c.name == "password with a line feed" ? "sen\r\nha" : "senhaç";
    auto login = client.login("ana", password);
    EXPECT_TRUE(login.ok()) << login.error();
    expect_script_played(server, client);
  }
}

TEST(ImapClient, ASynchronisingLiteralRefusedByTheServerIsNeverSent) {
  // The server answers the announced {7} with a tagged NO in place of "+". That ends the command,
  // so the client must neither send the literal nor go on waiting.
  InProcessServer server(script(
      {kPlainGreeting, "C: A1 LOGIN \"ana\" {7}", "S: A1 NO [AUTHENTICATIONFAILED] Too long"}));
  Client client = connect_to(server);
  auto login = client.login("ana", "senhaç");
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error_kind(), ErrorKind::auth_refused);
  // The text keeps the server's words and leaves out the bracketed code before them.
  EXPECT_EQ(login.error(), "O servidor IMAP recusou o login: Too long");
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
  // Looks for the ASCII part of the password, so that even a partly sent literal would be found.
  // Its length does go out, in the {7}.
  EXPECT_EQ(server.received().find("senha"), std::string::npos);
}

TEST(ImapClient, LearnsCapabilitiesOnceAfterTheLogin) {
  // The answer to LOGIN carries no capability list, so the client asks with A2 on its own, before
  // `login` returns. That list lacks LITERAL+, which shows in the last command: "ç" is two bytes
  // and is announced as {2}, not {2+}.
  InProcessServer server(script({kGreeting, "C: A1 LOGIN \"ana\" \"pw\"", "S: A1 OK Logged in",
                                 "C: A2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS",
                                 "S: A2 OK done", "C: A3 LOGIN \"x\" {2}", "S: A3 NO later"}));
  Client client = connect_to(server);
  ASSERT_TRUE(client.login("ana", "pw").ok());
  EXPECT_TRUE(client.capabilities().has("UIDPLUS"));
  EXPECT_FALSE(client.capabilities().has("MOVE"));
  // The greeting's LITERAL+ is gone with the greeting's list: a literal now waits.
  EXPECT_EQ(client.login("x", "ç").error_kind(), ErrorKind::auth_refused);
  // No close() is needed here, since the refused login has already closed the connection.
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
}

// The two conversations cover a "+" with nothing after it and one followed by a space; both must
// be read as a request to continue. The capability list in the accepted answer spares a CAPABILITY
// command, as it does after LOGIN.
TEST(ImapClient, AuthenticatesWithXoauth2AndAnswersEveryContinuationWithTheSameLine) {
  {
    SCOPED_TRACE("accepted");
    InProcessServer server(
        script({kGreeting, "C: A1 AUTHENTICATE XOAUTH2", "S: +", "C: " + kXoauth2,
                "S: A1 OK [CAPABILITY IMAP4rev1 MOVE] Logged in"}));
    Client client = connect_to(server);
    auto login = client.authenticate_xoauth2("ana@example.com", kToken);
    ASSERT_TRUE(login.ok()) << login.error();
    EXPECT_TRUE(client.capabilities().has("MOVE"));
    expect_script_played(server, client);
  }
  {
    SCOPED_TRACE("refused after an error continuation");
    // After the first line the server sends another "+" with text, and its verdict comes only once
    // that is answered. A client that stopped to wait there would hang until its time limit, so it
    // repeats the line and then reads the tagged NO.
    InProcessServer server(
        script({kGreeting, "C: A1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + kXoauth2,
                "S: + eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0=", "C: " + kXoauth2,
                "S: A1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"}));
    Client client = connect_to(server);
    auto login = client.authenticate_xoauth2("ana@example.com", kToken);
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error_kind(), ErrorKind::auth_refused);
    EXPECT_EQ(login.error(), "O servidor IMAP recusou o login: Invalid credentials (Failure)");
    // A refused login ends the session on the client's side, and the server sees the hang-up.
    EXPECT_FALSE(client.is_open());
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    EXPECT_TRUE(server.client_hung_up());
  }
}

TEST(ImapClient, RefusalsCarryTheServerTextAndNeverTheSecret) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::function<Result<void>(Client&)> act;
    ErrorKind kind;
    std::string text;
    bool still_open;
  };
  // NO to a login is auth_refused, but BAD is kind protocol, since the server did not judge the
  // credentials; the connection closes in both cases. A refused SELECT or MOVE leaves it open.
  // When an answer has a code and no text, as with [CLIENTBUG], the code stands in for the text.
  const std::vector<Case> cases = {
      {"login refused",
       {"C: A1 LOGIN \"ana\" \"s3cr3t\"", "S: A1 NO [AUTHENTICATIONFAILED] Authentication failed."},
       [](Client& c) { return c.login("ana", "s3cr3t"); },
       ErrorKind::auth_refused,
       "O servidor IMAP recusou o login: Authentication failed.",
       false},
      {"login answered BAD",
       {"C: A1 LOGIN \"ana\" \"s3cr3t\"", "S: A1 BAD Error in IMAP command LOGIN"},
       [](Client& c) { return c.login("ana", "s3cr3t"); },
       ErrorKind::protocol,
       "O servidor IMAP respondeu BAD a LOGIN: Error in IMAP command LOGIN",
       false},
      {"select refused",
       {"C: A1 SELECT \"Nada\"", "S: A1 NO [NONEXISTENT] Mailbox doesn't exist: Nada"},
       [](Client& c) -> Result<void> {
         auto selected = c.select("Nada");
         if (!selected)
           return selected.take_error();
         return {};
       },
       ErrorKind::protocol,
       "O servidor IMAP respondeu NO a SELECT: Mailbox doesn't exist: Nada",
       true},
      {"move answered BAD without text",
       {"C: A1 UID MOVE 3 \"Trash\"", "S: A1 BAD [CLIENTBUG]"},
       [](Client& c) -> Result<void> {
         const std::vector<std::uint32_t> uid = {3};
         auto moved = c.uid_move(uid, "Trash");
         if (!moved)
           return moved.take_error();
         return {};
       },
       ErrorKind::protocol,
       "O servidor IMAP respondeu BAD a UID MOVE: CLIENTBUG",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessServer server(after_greeting(c.lines));
    Client client = connect_to(server);
    auto result = c.act(client);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_kind(), c.kind);
    // Compared whole and not by a search, so a password anywhere in the text would fail the case.
    EXPECT_EQ(result.error(), c.text);
    // Must come before the script check, which closes the client itself.
    EXPECT_EQ(client.is_open(), c.still_open);
    expect_script_played(server, client);
  }
}

// A UID kept from an earlier answer names a message only in the mailbox it was given for, so the
// UIDVALIDITY it is checked against must be the selected mailbox's, or none.
TEST(ImapClient, KnowsTheUidValidityOfTheMailboxSelectedLast) {
  // Each SELECT must first forget the old value. The second answers without UIDVALIDITY, so 77 may
  // not remain. The third brings 77 back, so that the fourth, which sends 78 and then fails, could
  // reveal either a value left over or one taken from a failed answer.
  InProcessServer server(after_greeting(
      {"C: A1 SELECT \"Arquivo\"", "S: * OK [UIDVALIDITY 77] Ok", "S: A1 OK [READ-WRITE] Ok",
       "C: A2 SELECT \"Lixeira\"", "S: A2 OK [READ-WRITE] No validity given",
       "C: A3 SELECT \"Arquivo\"", "S: * OK [UIDVALIDITY 77] Ok", "S: A3 OK [READ-WRITE] Ok",
       "C: A4 SELECT \"Nada\"", "S: * OK [UIDVALIDITY 78] Ok", "S: A4 NO No such mailbox"}));
  Client client = connect_to(server);
  EXPECT_EQ(client.selected_uid_validity(), std::nullopt);
  ASSERT_TRUE(client.select("Arquivo").ok());
  EXPECT_EQ(client.selected_uid_validity(), 77u);
  ASSERT_TRUE(client.select("Lixeira").ok());
  EXPECT_EQ(client.selected_uid_validity(), std::nullopt);
  ASSERT_TRUE(client.select("Arquivo").ok());
  ASSERT_FALSE(client.select("Nada").ok());
  // Neither 77 nor 78: after a failed SELECT no mailbox is selected, so no UID can be checked
  // against a validity.
  EXPECT_EQ(client.selected_uid_validity(), std::nullopt);
  expect_script_played(server, client);
}

TEST(ImapClient, ValuesThatCannotBeSentAreRefusedBeforeAnyByte) {
  // The script holds the greeting and no "C:" line, so a single command byte shows up in
  // `received()`.
  InProcessServer server(script({kGreeting}));
  Client client = connect_to(server);
  const std::vector<std::uint32_t> uid = {1};
  // A line break in a name would end the command there, and the server would read what follows as
  // a command of its own.
  EXPECT_EQ(client.uid_copy(uid, "Pasta\r\nA9 DELETE INBOX").error_kind(),
            ErrorKind::invalid_input);
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  EXPECT_EQ(client.select(std::string("a\0b", 3)).error_kind(), ErrorKind::invalid_input);
  // An empty list leaves nothing to write where the command needs at least one UID.
  EXPECT_EQ(client.uid_fetch({}, {}).error_kind(), ErrorKind::invalid_input);
  // UIDs in IMAP start at 1, so 0 can name no message.
  const std::vector<std::uint32_t> zero = {0};
  EXPECT_EQ(client.uid_expunge(zero).error_kind(), ErrorKind::invalid_input);
  // Login comes last because its failures close the connection, after which a command fails with
  // kind network whatever its values are. The 9 counts "pass", the NUL and "word".
  auto login = client.login("ana", std::string("pass\0word", 9));
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error_kind(), ErrorKind::invalid_input);
  EXPECT_EQ(login.error().find("pass"), std::string::npos);
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.received(), "");
}

TEST(ImapClient, ListsNamesWithLiteralsAndEveryKindOfDelimiter) {
  // The names come bare, quoted and as a literal. {15} counts `Pasta "1" &AME-`: 5 + 1 + 3 + 1 + 5
  // bytes. The quotes inside a literal belong to the name, and its "&AME-" is decoded to "Á" just
  // as it would be in a quoted name.
  InProcessServer server(
      script({kGreeting, "C: A1 LIST \"\" *", "S: * LIST (\\HasChildren) \"/\" INBOX",
              "S: * LIST (\\HasNoChildren) \"/\" \"INBOX/Clientes\"",
              "S: * LIST (\\HasNoChildren) \".\" Arquivo.2024", "S: * LIST (\\Noselect) NIL {15}",
              "S: Pasta \"1\" &AME-", "S: A1 OK List completed."}));
  Client client = connect_to(server);
  auto entries = client.list("", "*");
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[1].name, "INBOX/Clientes");
  EXPECT_EQ((*entries)[2].delimiter, '.');
  // NIL means the mailbox has no hierarchy delimiter, which is kept apart from any character the
  // server could name.
  EXPECT_EQ((*entries)[3].delimiter, std::nullopt);
  EXPECT_EQ((*entries)[3].name, "Pasta \"1\" Á");
  expect_script_played(server, client);
}

TEST(ImapClient, KeepsTheSpecialUseAttributesOfEachMailbox) {
  InProcessServer server(script({kGreeting, R"(C: A1 LIST "" * RETURN (SPECIAL-USE))",
                                 R"(S: * LIST (\HasNoChildren \Archive) "/" Arquivo)",
                                 R"(S: * LIST (\Trash \HasNoChildren) "/" "Deleted Items")",
                                 R"(S: * LIST (\Junk) "/" "Lixo eletr&APQ-nico")",
                                 R"(S: * LIST () "/" INBOX)", "S: A1 OK List completed."}));
  Client client = connect_to(server);
  auto entries = client.list("", "*", {.special_use = true});
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(entries->size(), 4u);
  // Attributes keep the server's order and backslashes, so a caller must search the list and not
  // rely on a position: \Archive is second here, while \Trash comes first in the next entry.
  EXPECT_EQ((*entries)[0].attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Archive"}));
  EXPECT_EQ((*entries)[1].attributes, (std::vector<std::string>{"\\Trash", "\\HasNoChildren"}));
  EXPECT_EQ((*entries)[1].name, "Deleted Items");
  EXPECT_EQ((*entries)[2].attributes, std::vector<std::string>{"\\Junk"});
  // "&APQ-" is ô, U+00F4: its 16 bits cut into sixes give 0, 15 and 16, the letters APQ.
  EXPECT_EQ((*entries)[2].name, "Lixo eletrônico");
  EXPECT_TRUE((*entries)[3].attributes.empty());
  expect_script_played(server, client);
}

// The highest resident size the process has reached, in KiB on Linux. It never goes down, so the
// difference of two readings shows only growth past the earlier peak.
std::size_t peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss);
}

TEST(ImapClient, BadInputFailsClearlyAndDropsTheConnection) {
  // 64 KiB. With the count of 16384 given beside it in the table that makes 1073741824 bytes, the
  // size of the gigabyte literal.
  const std::string block(64 * 1024, 'x');
  struct Case {
    std::string name;
    std::vector<ScriptStep> answer; // to "A1 UID FETCH 1 (UID BODY.PEEK[])"
    ErrorKind kind;
    std::string text;
  };
  // The kind tells whose fault it was: protocol for bytes that break the grammar or pass a limit,
  // network for a cut, timed_out for silence. The two limits named in the texts have different
  // sources: 268435456 is the default 256 MiB for literals, and 1048576 is the line limit set in
  // the loop below. A hang-up after BYE reports the text of the BYE, which says more than the cut
  // itself.
  const std::vector<Case> cases = {
      {"garbage", script({"S: HTTP/1.1 400 Bad Request"}), ErrorKind::protocol,
       "Resposta inválida do servidor IMAP"},
      {"literal cut short",
       script({"S: * 1 FETCH (UID 1 BODY[] {100}"}) + std::vector{send_raw("abc"), hang_up()},
       ErrorKind::network, "O servidor IMAP encerrou a conexão no meio de uma resposta."},
      {"a gigabyte literal announced",
       script({"S: * 1 FETCH (UID 1 BODY[] {1073741824}"}) + std::vector{send_raw(block, 16384)},
       ErrorKind::protocol, "literal acima do limite de 268435456 bytes"},
      {"endless line", std::vector{send_raw("* OK "), send_raw(block, 16384)}, ErrorKind::protocol,
       "passou do limite de 1048576 bytes"},
      {"unknown tag", script({"S: B7 OK done"}), ErrorKind::protocol, "etiqueta desconhecida"},
      {"unexpected continuation", script({"S: + more?"}), ErrorKind::protocol,
       "pedido de continuação inesperado"},
      {"hang-up after BYE", script({"S: * BYE Server shutting down"}) + std::vector{hang_up()},
       ErrorKind::network, "O servidor IMAP encerrou a conexão: Server shutting down"},
      {"silent server", std::vector{stall()}, ErrorKind::timed_out, "Tempo esgotado"},
  };
  const std::vector<std::uint32_t> uid = {1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessServer server(script({kGreeting, "C: A1 UID FETCH 1 (UID BODY.PEEK[])"}) + c.answer);
    Limits limits = quick_limits();
    // Short, because the silent server is noticed only when this runs out.
    limits.time.io = 300ms;
    // The default of 64 MiB would let the endless line grow past the 32 MiB that the memory check
    // below allows.
    limits.max_line_bytes = 1 << 20;
    Client client = connect_to(server, limits);
    // Read after connecting, so that the cost of the server and the session is not counted against
    // the fetch.
    const std::size_t memory_before = peak_memory_kib();
    auto fetched = client.uid_fetch(uid, {.body = BodySection::whole});
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error_kind(), c.kind) << fetched.error();
    EXPECT_NE(fetched.error().find(c.text), std::string::npos) << fetched.error();
    EXPECT_FALSE(client.is_open());
    // Memory follows what arrived, never what was announced.
    EXPECT_LT(peak_memory_kib() - memory_before, 32u * 1024);
    // The connection is gone, so this fails at once with kind network, whatever kind the fetch
    // failed with. The script has no line for a second command.
    auto after = client.uid_search_all();
    EXPECT_EQ(after.error_kind(), ErrorKind::network);
    // The server's failure() is not compared here: with the gigabyte literal and the endless line
    // the client hangs up while the script still has bytes to send.
    ASSERT_TRUE(server.wait_done(10s));
  }
}

// A FETCH response whose structure is nested past the parser's limit costs only that structure:
// the message comes back unreadable with its other items, and the conversation goes on.
TEST(ImapClient, AFetchResponseNestedTooDeepCostsOnlyItsMessage) {
  // Both depths are past the limit of 64 that the error text names. The second is far beyond it,
  // so the rest of the structure must be passed over at a depth no parser level was kept for.
  for (const int levels : {100, 10'000}) {
    SCOPED_TRACE(levels);
    std::string deep = "* 2 FETCH (UID 8 BODYSTRUCTURE ";
    // Wraps one text part in `levels` multiparts. With 2 levels the result is `((("text" ...)
    // "mixed") "mixed")`: the opening brackets go in front, and the loop adds one subtype and one
    // closing bracket for each.
    deep += std::string(levels, '(') + R"(("text" "plain" NIL NIL NIL "7bit" 1 1))";
    for (int i = 0; i < levels; ++i)
      deep += " \"mixed\")";
    // The header follows the structure, so it can be read only if the parser finds exactly where
    // the nested brackets end. {12} counts "Subject: b" and its CRLF.
    deep += " BODY[HEADER] {12}\r\nSubject: b\r\n)\r\n";
    // The deep message sits between two ordinary ones, and a search follows the fetch. If reading
    // stopped a byte early or late, UID 9 or the search would fail.
    InProcessServer server(
        script({kGreeting, "C: A1 UID FETCH 7,8,9 (UID BODYSTRUCTURE BODY.PEEK[HEADER])",
                R"(S: * 1 FETCH (UID 7 BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 1 1) )"
                "BODY[HEADER] {12}",
                "S: Subject: a", "S: )"}) +
        std::vector{send_raw(deep)} +
        script({R"(S: * 3 FETCH (UID 9 BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 1 1) )"
                "BODY[HEADER] {12}",
                "S: Subject: c", "S: )", "S: A1 OK Fetch completed.", "C: A2 UID SEARCH ALL",
                "S: * SEARCH 7 8 9", "S: A2 OK Search completed."}));
    Client client = connect_to(server);
    const std::vector<std::uint32_t> uids = {7, 8, 9};
    auto fetched = client.uid_fetch(uids, {.body_structure = true, .body = BodySection::header});
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    ASSERT_EQ(fetched->size(), 3u);
    EXPECT_EQ((*fetched)[0].header, "Subject: a\r\n");
    EXPECT_FALSE((*fetched)[0].unreadable);
    EXPECT_EQ((*fetched)[1].uid, 8u);
    // ASSERT, because the next line looks inside the optional.
    ASSERT_TRUE((*fetched)[1].unreadable);
    EXPECT_NE((*fetched)[1].unreadable->find("64 níveis"), std::string::npos);
    EXPECT_FALSE((*fetched)[1].body_structure);
    EXPECT_EQ((*fetched)[1].header, "Subject: b\r\n");
    EXPECT_EQ((*fetched)[2].header, "Subject: c\r\n");
    EXPECT_TRUE(client.is_open());
    auto after = client.uid_search_all();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->size(), 3u);
    client.close();
    ASSERT_TRUE(server.wait_done(10s));
    EXPECT_EQ(server.failure(), "");
  }
}

// Fetches sent back to back: each answer is taken in the order sent, a response goes to the fetch
// that asked for its UID even while an earlier fetch is being read, a tagged answer that comes
// before its turn waits for it, and a NO fails only its own fetch.
TEST(ImapClient, PipelinedFetchesEachTakeTheirOwnAnswer) {
  // The three commands stand before the first answer, so the client must write them without
  // reading in between. The second "* 3 FETCH" has no UID; number 3 was tied to UID 3 earlier, so
  // its flags go to the second fetch. The NO to A3 comes before the OK to A2 and has to be kept
  // until the third fetch is read.
  InProcessServer server(script(
      {kGreeting, "C: A1 UID FETCH 1,2 (UID FLAGS)", "C: A2 UID FETCH 4,3 (UID FLAGS)",
       "C: A3 UID FETCH 5 (UID FLAGS)", "S: * 1 FETCH (UID 1 FLAGS ())",
       // The second fetch's message before the first fetch is done.
       "S: * 3 FETCH (UID 3 FLAGS (\\Seen))",
       // Another session's change, and the rest of a message's items without its UID.
       "S: * 9 FETCH (UID 9 FLAGS ())", "S: * 2 FETCH (UID 2 FLAGS ())",
       "S: * 3 FETCH (FLAGS (\\Seen \\Flagged))", "S: A1 OK Fetch completed.",
       "S: A3 NO [UNAVAILABLE] Gone", "S: * 4 FETCH (UID 4 FLAGS ())", "S: A2 OK Fetch completed.",
       "C: A4 LOGOUT", "S: * BYE Logging out", "S: A4 OK Logout completed."}));
  Client client = connect_to(server);
  const std::vector<std::uint32_t> first = {1, 2};
  const std::vector<std::uint32_t> second = {4, 3};
  const std::vector<std::uint32_t> third = {5};
  const FetchItems items{.uid = true, .flags = true};
  auto a1 = client.send_uid_fetch(first, items);
  auto a2 = client.send_uid_fetch(second, items);
  auto a3 = client.send_uid_fetch(third, items);
  ASSERT_TRUE(a1 && a2 && a3);
  // A mistake of the caller, so it throws and returns no error. Nothing is written and no tag is
  // used up: LOGOUT is still A4 in the script.
  EXPECT_THROW((void)client.uid_search_all(), std::logic_error);

  // Reads through the Result, so it may be called only after ok() was checked. An absent UID shows
  // as 0, which no message has.
  const auto uids_and_flags = [](const Result<std::vector<FetchedMessage>>& fetched) {
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
    for (const FetchedMessage& message : *fetched)
      out.emplace_back(message.uid.value_or(0), message.flags.value_or(std::vector<std::string>{}));
    return out;
  };
  using Seen = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
  // Ends at A1's tagged OK. By then both responses for UID 3 have passed and been put aside for
  // the second fetch, and UID 9, which no fetch asked for, has been dropped.
  auto one = client.receive_fetch(std::move(*a1));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(uids_and_flags(one), (Seen{{1, {}}, {2, {}}}));
  auto two = client.receive_fetch(std::move(*a2));
  ASSERT_TRUE(two.ok()) << two.error();
  // UID 3 comes before 4 although 4 was asked for first: the order is that of arrival. The later
  // FLAGS response replaces the earlier one, which had \Seen alone.
  EXPECT_EQ(uids_and_flags(two), (Seen{{3, {"\\Seen", "\\Flagged"}}, {4, {}}}));
  // The answer arrived while the second fetch was being read, so it is taken from what was kept.
  // After this no fetch is outstanding, and logout is allowed again.
  auto three = client.receive_fetch(std::move(*a3));
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error(), "O servidor IMAP respondeu NO a UID FETCH: Gone");
  EXPECT_TRUE(client.is_open());
  EXPECT_TRUE(client.logout().ok());
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
}

TEST(ImapClient, AFetchIntoASinkSendsTheSameCommandAndHandsTheBodyOnAsItComes) {
  // Appends, since a body may arrive in several pieces. The client is handed a bare pointer to it,
  // so it must outlive the fetch.
  struct Collect final : LiteralSink {
    std::string bytes;
    Result<void> write(std::string_view piece) override {
      bytes.append(piece);
      return {};
    }
  } sink;
  const std::string body = "Subject: Oi\r\n\r\ncorpo\r\n";
  // The size is computed from `body`, here 11 + 2 + 2 + 5 + 2 = 22 bytes, and the lines that
  // follow must spell out the same text. The first FETCH response has neither a UID nor a body and
  // must leave the sink alone.
  InProcessServer server(script(
      {kGreeting, "C: A1 UID FETCH 42 BODY.PEEK[]", "S: * 3 FETCH (FLAGS (\\Seen))",
       "S: * 1 FETCH (UID 42 BODY[] {" + std::to_string(body.size()) + "}", "S: Subject: Oi",
       "S: ", "S: corpo", "S: )", "S: A1 OK Fetch completed.", "C: A2 UID FETCH 7 BODY.PEEK[]",
       "S: A2 OK Fetch completed.", "C: A3 UID FETCH 8 (UID FLAGS)",
       "S: * 2 FETCH (UID 8 FLAGS ())", "S: A3 OK Fetch completed."}));
  Client client = connect_to(server);
  const std::uint32_t uid = 42;
  auto fetched = client.uid_fetch(std::span(&uid, 1),
                                  {.uid = false, .body = BodySection::whole, .body_sink = &sink});
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_EQ(fetched->size(), 1u);
  // The message is still reported, with its body empty, because the bytes went to the sink.
  EXPECT_EQ((*fetched)[0].body, std::string());
  EXPECT_EQ(sink.bytes, body);

  // Nothing pipelines with a fetch into a sink, and one without a body leaves it unused.
  const std::uint32_t other = 7, flags_of = 8;
  // The server answers this one with a bare OK, as no message has UID 7, so the sink gets nothing
  // from it.
  auto pending = client.send_uid_fetch(
      std::span(&other, 1), {.uid = false, .body = BodySection::whole, .body_sink = &sink});
  ASSERT_TRUE(pending);
  // Refused while the sink's fetch is outstanding, before anything is written. The same fetch
  // succeeds below as A3, so the refused call used no tag.
  EXPECT_THROW((void)client.send_uid_fetch(std::span(&flags_of, 1), {.uid = true, .flags = true}),
               std::logic_error);
  ASSERT_TRUE(client.receive_fetch(std::move(*pending)));
  auto flags = client.uid_fetch(std::span(&flags_of, 1), {.uid = true, .flags = true});
  ASSERT_TRUE(flags) << flags.error();
  // Still the first body alone: neither the fetch that found nothing nor the flags fetch added to
  // it.
  EXPECT_EQ(sink.bytes, body);
  expect_script_played(server, client);
}

// CONDSTORE: SELECT with its parameter reports the mailbox's HIGHESTMODSEQ (or NOMODSEQ), and
// the flags of a UID range come in one command, all of them or those changed since a
// mod-sequence; responses outside the range (another session's) are left out.
TEST(ImapClient, ReadsModSequencesAndFetchesTheFlagsOfARange) {
  struct Case {
    std::string name;
    bool condstore;
    std::string select_line;
    std::string select_answer;
    std::optional<std::uint64_t> highest;
    bool no_mod_sequence;
    UidRange range;
    std::optional<std::uint64_t> changed_since;
    std::string fetch_line;
    std::vector<std::string> answer;
    std::vector<std::pair<std::uint32_t, std::optional<std::uint64_t>>> fetched;
  };
  // Both ends of a range belong to it: with 3:4000, UIDs 3 and 4000 are kept and 4001 is dropped.
  // Items may come in any order, so UID also appears after MODSEQ or FLAGS and must be known
  // before the range is checked. The highest value, 9223372036854775807, is 2^63 - 1 and needs the
  // full 64 bits to be read. A range of one message is still written as "1:1".
  const std::vector<Case> cases = {
      {"with CONDSTORE, changed since",
       true,
       "C: A1 SELECT \"INBOX\" (CONDSTORE)",
       "S: * OK [HIGHESTMODSEQ 9223372036854775807] Highest",
       9223372036854775807u,
       false,
       {3, 4000},
       715194045007u,
       "C: A2 UID FETCH 3:4000 (FLAGS) (CHANGEDSINCE 715194045007)",
       {"S: * 1 FETCH (UID 3 FLAGS (\\Seen) MODSEQ (715194045008))",
        "S: * 7 FETCH (MODSEQ (715194045009) FLAGS () UID 4000)",
        "S: * 8 FETCH (UID 4001 FLAGS () MODSEQ (715194045010))"},
       {{3, 715194045008u}, {4000, 715194045009u}}},
      {"a mailbox without mod-sequences",
       true,
       "C: A1 SELECT \"INBOX\" (CONDSTORE)",
       "S: * OK [NOMODSEQ] No permanent modsequences",
       std::nullopt,
       true,
       {1, 1},
       std::nullopt,
       "C: A2 UID FETCH 1:1 (FLAGS)",
       {"S: * 1 FETCH (UID 1 FLAGS (\\Flagged))"},
       {{1, std::nullopt}}},
      {"without CONDSTORE",
       false,
       "C: A1 SELECT \"INBOX\"",
       "S: * OK [UIDNEXT 5] Next",
       std::nullopt,
       false,
       {2, 4},
       std::nullopt,
       "C: A2 UID FETCH 2:4 (FLAGS)",
       {"S: * 1 FETCH (UID 2 FLAGS ())", "S: * 2 FETCH (FLAGS (\\Seen) UID 4)"},
       {{2, std::nullopt}, {4, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {c.select_line, "S: * 3 EXISTS", c.select_answer,
                                      "S: A1 OK [READ-WRITE] Select completed.", c.fetch_line};
    // The FETCH lines go between the command and its tagged OK, since that OK ends the reading.
    lines.insert(lines.end(), c.answer.begin(), c.answer.end());
    lines.push_back("S: A2 OK Fetch completed.");
    InProcessServer server(after_greeting(lines));
    Client client = connect_to(server);
    auto status = client.select("INBOX", {.condstore = c.condstore});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->highest_mod_sequence, c.highest);
    // NOMODSEQ and no word about mod-sequences both leave the highest value empty; this flag is
    // what tells them apart.
    EXPECT_EQ(status->no_mod_sequence, c.no_mod_sequence);
    auto fetched = client.uid_fetch_flags(c.range, c.changed_since);
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    std::vector<std::pair<std::uint32_t, std::optional<std::uint64_t>>> got;
    for (const FetchedMessage& message : *fetched) {
      EXPECT_TRUE(message.flags.has_value());
      // Without MODSEQ in the response the value stays empty, so a mailbox that keeps no
      // mod-sequences is not mistaken for one at 0.
      got.emplace_back(message.uid.value_or(0), message.mod_sequence);
    }
    EXPECT_EQ(got, c.fetched);
    expect_script_played(server, client);
  }
}

TEST(ImapClient, GreetingsOtherThanOkAreNotASession) {
  struct Case {
    std::string name;
    std::string greeting;
    std::string text;
  };
  // A BYE is a refusal whose text is passed on. A tagged OK is no greeting even though it says OK,
  // as no command has been sent that it could answer.
  const std::vector<Case> cases = {
      {"BYE", "S: * BYE Too many connections",
       "O servidor IMAP recusou a conexão: Too many connections"},
      {"tagged", "S: A1 OK hello", "Resposta inválida do servidor IMAP"},
      {"SMTP banner", "S: 220 smtp.example.com ESMTP", "Resposta inválida do servidor IMAP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Over real TLS, as the client connects to a server of its own.
    ScriptedServer server(test_ca().localhost, script({c.greeting}));
    auto client = Client::connect("localhost", static_cast<std::uint16_t>(server.port()),
                                  test_tls(), quick_limits());
    ASSERT_FALSE(client.ok());
    // Kind protocol even for the BYE, which came as a proper answer and not as a cut.
    EXPECT_EQ(client.error_kind(), ErrorKind::protocol);
    EXPECT_NE(client.error().find(c.text), std::string::npos) << client.error();
    ASSERT_TRUE(server.wait_done(5s));
    // The failed connect hands no client to the caller, so the connection must already have been
    // closed on the way out.
    EXPECT_TRUE(server.client_hung_up());
  }
}

TEST(ImapClient, ALogoutAnsweredOnlyByByeSucceeds) {
  // The server hangs up without the tagged OK to A1. During a fetch the same BYE and hang-up is a
  // network error; after LOGOUT it is the expected end, so the call succeeds.
  InProcessServer server(script({kGreeting, "C: A1 LOGOUT", "S: * BYE bye"}) +
                         std::vector{hang_up()});
  Client client = connect_to(server);
  auto logout = client.logout();
  EXPECT_TRUE(logout.ok()) << logout.error();
  EXPECT_FALSE(client.is_open());
}

} // namespace
} // namespace kalvo::imap
