/*
 * Exercises the script player in two halves. The first feeds written-out scripts to number_tags()
 * and compares the result, flattened to text by lines_of(), with the exact lines a server would
 * play. The second connects a client stream to an InProcessServer and drives it through a wrong
 * tag, a hang-up and a stall, reading the outcome from the stream's results and from the server's
 * record. Where the server's verdict is read, wait_done() comes first, since the script runs apart
 * from the client.
 */
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvo::test_support {
namespace {

using namespace std::chrono_literals;

// Shows a step of any kind other than expect as "S: " and leaves out `repeat`, so it suits scripts
// of plain lines. Sent lines keep the CR LF that script() added, while expected ones have none.
std::vector<std::string> lines_of(const std::vector<ScriptStep>& steps) {
  std::vector<std::string> lines;
  for (const auto& step : steps)
    lines.push_back((step.kind == ScriptStep::Kind::expect ? "C: " : "S: ") + step.bytes);
  return lines;
}

// Placeholders are numbered as the client numbers its tags, after any hand-numbered line, and an
// answer goes to the oldest command still waiting for one.
TEST(NumberTags, NumbersPlaceholdersAsTheClientDoes) {
  struct Case {
    std::string name;
    std::vector<ScriptStep> script;
    std::vector<std::string> played;
  };
  // In the last case "A1234 x" and "A12x" pass unchanged and wait for no answer, so the closing
  // "S: A*" still answers A1.
  const std::vector<Case> cases = {
      {"after a hand-numbered login",
       script({"C: A1 LOGIN a b", "S: A1 OK", "C: A* SELECT INBOX", "S: * 3 EXISTS", "S: A* OK",
               "C: A* LOGOUT", "S: A* OK"}),
       {"C: A1 LOGIN a b", "S: A1 OK\r\n", "C: A2 SELECT INBOX", "S: * 3 EXISTS\r\n",
        "S: A2 OK\r\n", "C: A3 LOGOUT", "S: A3 OK\r\n"}},
      {"pipelined commands answered in order",
       script(
           {"C: A* UID FETCH 1 UID", "C: A* UID FETCH 2 UID", "S: A* OK first", "S: A* OK second"}),
       {"C: A1 UID FETCH 1 UID", "C: A2 UID FETCH 2 UID", "S: A1 OK first\r\n",
        "S: A2 OK second\r\n"}},
      {"a hand-numbered answer, then a placeholder for the one left",
       script({"C: A7 NOOP", "C: A* NOOP", "S: A7 OK", "S: A* OK"}),
       {"C: A7 NOOP", "C: A8 NOOP", "S: A7 OK\r\n", "S: A8 OK\r\n"}},
      {"a literal's continuation is no command",
       script({"C: A* SEARCH {5}", "S: + go", "C: A1234 x", "C: A12x", "S: A* OK"}),
       {"C: A1 SEARCH {5}", "S: + go\r\n", "C: A1234 x", "C: A12x", "S: A1 OK\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(number_tags(c.script)), c.played);
  }
  // The greeting carries no tag and no command came before, so the placeholder has nothing to
  // answer.
  EXPECT_THROW(number_tags(script({"S: * OK ready", "S: A* OK"})), std::invalid_argument);
}

// The in-process server holds the client to the numbered bytes and behaves as a socket would
// for a silent or vanished peer, with net's kinds and texts.
TEST(InProcessServer, ChecksTheNumberedBytesAndEndsAsASocketWould) {
  {
    InProcessServer server(script({"S: * OK ready", "C: A* NOOP", "S: A* OK done"}));
    auto stream = server.connector().connect("mail.example.com", 993, {1s, 1s});
    ASSERT_TRUE(stream.ok()) << stream.error();
    // The script's placeholder becomes A1, so A2 is a deliberate mismatch that breaks the script
    // off before its last answer.
    ASSERT_TRUE((*stream)->write_all("A2 NOOP\r\n").ok());
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), R"(expected "C: A1 NOOP", got "C: A2 NOOP")");
    auto again = server.connector().connect("mail.example.com", 993, {1s, 1s});
    EXPECT_EQ(again.error_kind(), ErrorKind::network);
    // Finding the text at position 0 makes this a prefix check; the detail after the colon is left
    // open.
    EXPECT_EQ(again.error().rfind("Falha ao conectar a mail.example.com:993: ", 0), 0u);
  }
  {
    InProcessServer server(script({"S: * OK ready"}) + std::vector{hang_up()});
    auto stream = server.connector().connect("mail.example.com", 993, {1s, 1s});
    ASSERT_TRUE(stream.ok()) << stream.error();
    // The greeting is 12 bytes with its CR LF, so it fits in one read and the next read meets the
    // end.
    std::string got(64, '\0');
    auto read = (*stream)->read_some(got.data(), got.size());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(got.substr(0, *read), "* OK ready\r\n");
    read = (*stream)->read_some(got.data(), got.size());
    ASSERT_TRUE(read.ok()) << read.error();
    // A peer that hung up shows as a successful read of zero bytes, not as an error.
    EXPECT_EQ(*read, 0u);
    (*stream)->close();
    EXPECT_FALSE((*stream)->is_open());
    EXPECT_EQ((*stream)->read_some(got.data(), got.size()).error(), "A conexão já foi encerrada.");
  }
  {
    InProcessServer server({stall()});
    auto stream = server.connector().connect("mail.example.com", 993, {1s, 50ms});
    ASSERT_TRUE(stream.ok()) << stream.error();
    char byte = 0;
    auto read = (*stream)->read_some(&byte, 1);
    EXPECT_EQ(read.error_kind(), ErrorKind::timed_out);
    EXPECT_EQ(read.error(), "Tempo esgotado na conexão com mail.example.com.");
    (*stream)->close();
    // The stall ends only when the client hangs up, so without the close above this wait would run
    // out.
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_TRUE(server.client_hung_up());
    EXPECT_EQ(server.failure(), "");
  }
}

} // namespace
} // namespace kalvo::test_support
