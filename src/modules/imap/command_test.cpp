/*
 * Checks commands byte by byte: each test builds them through the public chain and compares the
 * written text, the segments or the fault with a spelled-out expectation. Cases sit in tables, and
 * each runs under a trace with its name, so a failure tells which row broke. No server is
 * involved.
 */
#include "modules/imap/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::imap {
namespace {

// Checks two things per row: what astring_form would choose, and what string() really writes. They
// differ for atoms, since string() never writes one: `alice` is reported as an atom yet goes out
// in quotes.
TEST(Command, ChoosesTheFormOfEachValue) {
  struct Case {
    std::string name;
    std::string value;
    StringForm form;
    std::string wire; // as the second argument of LOGIN, synchronising
  };
  // Literal counts are bytes, not letters: in UTF-8 the ç takes two, so `senhaç` is announced as
  // {7}.
  const std::vector<Case> cases = {
      {"atom", "alice", StringForm::atom, "A1 LOGIN \"u\" \"alice\"\r\n"},
      {"space", "two words", StringForm::quoted, "A1 LOGIN \"u\" \"two words\"\r\n"},
      {"quote and backslash", "a\"b\\c", StringForm::quoted, "A1 LOGIN \"u\" \"a\\\"b\\\\c\"\r\n"},
      {"empty", "", StringForm::quoted, "A1 LOGIN \"u\" \"\"\r\n"},
      {"bracket only", "x]", StringForm::atom, "A1 LOGIN \"u\" \"x]\"\r\n"},
      {"8-bit", "senhaç", StringForm::literal, "A1 LOGIN \"u\" {7}\r\nsenhaç\r\n"},
      {"line feed", "a\nb", StringForm::literal, "A1 LOGIN \"u\" {3}\r\na\nb\r\n"},
      {"carriage return", "a\rb", StringForm::literal, "A1 LOGIN \"u\" {3}\r\na\rb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(astring_form(c.value), c.form);
    Command command("LOGIN");
    command.string("u").string(c.value);
    ASSERT_FALSE(command.fault());
    EXPECT_EQ(command.wire_text("A1", LiteralMode::synchronizing), c.wire);
  }
}

TEST(Command, AnnouncesLiteralsAsTheServerAllows) {
  // With the two bytes of ç this makes 5002, above the 4096 limit. The ç is what forces a literal;
  // 5000 plain letters would be quoted whatever their length.
  const std::string big(5000, 'x');
  struct Case {
    std::string name;
    std::string value;
    LiteralMode mode;
    std::vector<Command::Segment> segments;
  };
  // A waiting literal gives two segments, split right after its announcement; one that needs no
  // wait stays in a single segment with the closing line break.
  const std::vector<Case> cases = {
      {"synchronising",
       "ç",
       LiteralMode::synchronizing,
       {{"A7 LOGIN \"me\" {2}\r\n", true}, {"ç\r\n", false}}},
      {"LITERAL+", "ç", LiteralMode::non_synchronizing, {{"A7 LOGIN \"me\" {2+}\r\nç\r\n", false}}},
      {"LITERAL- small",
       "ç",
       LiteralMode::non_synchronizing_small,
       {{"A7 LOGIN \"me\" {2+}\r\nç\r\n", false}}},
      {"LITERAL- above 4096",
       big + "ç",
       LiteralMode::non_synchronizing_small,
       {{"A7 LOGIN \"me\" {5002}\r\n", true}, {big + "ç\r\n", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command command("LOGIN");
    command.string("me").string(c.value);
    const auto segments = command.wire("A7", c.mode);
    // Stops the test on a mismatch, because the loop below indexes both vectors with the same `i`.
    ASSERT_EQ(segments.size(), c.segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].bytes, c.segments[i].bytes);
      EXPECT_EQ(segments[i].waits_for_continuation, c.segments[i].waits_for_continuation);
    }
  }
}

TEST(Command, WritesMailboxesPatternsAndFlagsExactly) {
  struct Case {
    std::string name;
    Command command;
    std::string wire;
  };
  const std::vector<std::string> flags = {"\\Seen", "Kalvo_Cliente_VIP"};
  // Filled with push_back so that each command is moved in. The chain returns a reference to a
  // temporary, which must be moved out before the statement ends.
  std::vector<Case> cases;
  cases.push_back(
      {"mailbox quoted", std::move(Command("SELECT").mailbox("INBOX")), "A1 SELECT \"INBOX\"\r\n"});
  // Á is U+00C1; its 16 bits, cut into groups of six and padded, give AME, framed by & and -. The
  // quotes are escaped after the encoding.
  cases.push_back({"mailbox in modified UTF-7 with escapes",
                   std::move(Command("UID MOVE").raw("2").mailbox("Ágora \"x\"")),
                   "A1 UID MOVE 2 \"&AME-gora \\\"x\\\"\"\r\n"});
  cases.push_back({"empty reference and bare pattern",
                   std::move(Command("LIST").mailbox("").list_pattern("*")), "A1 LIST \"\" *\r\n"});
  cases.push_back({"pattern that needs quotes",
                   std::move(Command("LIST").mailbox("").list_pattern("Caixa %")),
                   "A1 LIST \"\" \"Caixa %\"\r\n"});
  cases.push_back({"flag list",
                   std::move(Command("UID STORE").raw("42").raw("+FLAGS.SILENT").flag_list(flags)),
                   "A1 UID STORE 42 +FLAGS.SILENT (\\Seen Kalvo_Cliente_VIP)\r\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is read only when the assertion fails, and then a fault exists.
    ASSERT_FALSE(c.command.fault()) << c.command.fault()->text;
    EXPECT_EQ(c.command.wire_text("A1", LiteralMode::non_synchronizing), c.wire);
  }
}

// Every row must end in invalid_input, whichever method refused the value. Nothing is written,
// since a command with a fault has no valid wire form.
TEST(Command, RefusesWhatCannotBeSentWithoutNamingTheValue) {
  const std::vector<std::string> bad_flags = {"\\Seen", "two words"};
  struct Case {
    std::string name;
    Command command;
  };
  std::vector<Case> cases;
  // The length 8 is given because a plain C string would stop at the NUL and leave `se`, which is
  // accepted.
  cases.push_back({"NUL in a password",
                   std::move(Command("LOGIN").string("u").string(std::string("se\0gredo", 8)))});
  cases.push_back({"line feed in a mailbox", std::move(Command("SELECT").mailbox("Caixa\nA1 X"))});
  cases.push_back({"carriage return in a mailbox", std::move(Command("SELECT").mailbox("a\rb"))});
  cases.push_back(
      {"NUL in a mailbox", std::move(Command("SELECT").mailbox(std::string("a\0b", 3)))});
  // The first flag passes and the second is refused, so the fault arises midway through the list.
  cases.push_back({"flag with a space",
                   std::move(Command("UID STORE").raw("1").raw("+FLAGS").flag_list(bad_flags))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.command.fault());
    EXPECT_EQ(c.command.fault()->kind, ErrorKind::invalid_input);
    // Looks for the part of the password after the NUL; other rows cannot contain it.
    EXPECT_EQ(c.command.fault()->text.find("gredo"), std::string::npos);
  }
}

} // namespace
} // namespace kalvo::imap
