/*
 * Pins down the matching rules through tables of named cases, from one condition on one field up
 * to the preview of a whole rule list. Condition and rule rows start from the same sample message,
 * change what the row is about and compare one yes or no answer, so the texts of that sample are
 * part of what the rows mean. The normalising, splitting and markup helpers are tested directly on
 * small inputs, and the normaliser also against a slow reference on generated text. The later
 * tests cover building preview messages, afresh and over a reused object, then the body checks and
 * the order of results.
 */
#include "modules/rules/rule_matching.h"

#include <cstdint>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "common/unicode_case.h"

namespace kalvo::rules {
namespace {

using records::CachedMessage;
using records::MailAccount;
using records::MailRule;
using records::RuleAction;
using records::RuleCondition;
using records::RulePreviewMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The arguments are in the order field, operator, value, as in the rows below. The strings are
// taken by value and moved, and whatever else a condition holds keeps its default.
RuleCondition cond(std::string field, std::string op, std::string value) {
  RuleCondition c;
  c.field = std::move(field);
  c.operator_ = std::move(op);
  c.value = std::move(value);
  return c;
}

RulePreviewMessage sample_message() {
  RulePreviewMessage m;
  m.accountId = "acc-1";
  m.accountEmail = "me@example.com";
  m.fromAddr = "\"Souza, Ana\" <Ana.Souza@Example.com>";
  m.toAddr = "Eu <me@example.com>";
  m.ccAddr = "";
  m.subject = "Relatório mensal de Março";
  m.body = "Segue o relatório.\n\tValores   em anexo.";
  m.rawHeaders = "From: Ana <ana.souza@example.com>\r\nSubject: Relatório\r\n mensal\r\n"
                 "X-Priority: 1\r\n";
  return m;
}

using Tweak = std::function<void(RulePreviewMessage&)>;

// One row of a condition table. The name is what a failure prints, so it should tell the row apart
// from its neighbours.
struct ConditionCase {
  const char* name;
  RuleCondition condition;
  Tweak tweak; // changes the sample message first; may be empty
  bool holds;
};

// Each row gets a fresh sample, so no tweak reaches the next one. Passing the message rather than
// a RuleMatchContext also means that no normalised text is carried from row to row. EXPECT lets
// the loop go on, so one run reports every failing row.
void run_condition_cases(const std::vector<ConditionCase>& cases) {
  for (const auto& c : cases) {
    RulePreviewMessage message = sample_message();
    // A row written with {} holds an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.tweak)
      c.tweak(message);
    EXPECT_EQ(evaluate_rule_condition(c.condition, message), c.holds) << c.name;
  }
}

TEST(RuleCondition, AddressFields) {
  // These make a tweak from a header text. The inner lambda captures the text by value because it
  // runs later, in run_condition_cases, when the parameter of the outer one is gone.
  const auto to = [](std::string v) { return [v](RulePreviewMessage& m) { m.toAddr = v; }; };
  const auto cc = [](std::string v) { return [v](RulePreviewMessage& m) { m.ccAddr = v; }; };
  const auto from = [](std::string v) { return [v](RulePreviewMessage& m) { m.fromAddr = v; }; };
  run_condition_cases({
      {"from contains a part of the address", cond("from", "contains", "ana.souza@"), {}, true},
      {"from contains does not see the display name",
       cond("from", "contains", "souza,"),
       {},
       false},
      {"from is ignores case", cond("from", "is", "ANA.SOUZA@EXAMPLE.COM"), {}, true},
      {"from is needs the whole address", cond("from", "is", "ana.souza"), {}, false},
      {"from equals trims brackets, quotes and spaces",
       cond("from", "equals", " \t<\"ana.souza@example.com'> "),
       {},
       true},
      {"from Equals is containment", cond("from", "Equals", "souza@example"), {}, true},
      {"unknown operator is containment", cond("from", "startsWith", "example.com"), {}, true},
      {"From with a capital never holds", cond("From", "contains", "ana"), {}, false},
      {"endsWithDomain in capitals", cond("from", "endsWithDomain", "EXAMPLE.COM"), {}, true},
      {"endsWithDomain with one at sign", cond("from", "endsWithDomain", "@example.com"), {}, true},
      {"endsWithDomain with two at signs",
       cond("from", "endsWithDomain", "@@example.com"),
       {},
       true},
      {"endsWithDomain needs the at sign before the domain",
       cond("from", "endsWithDomain", "ample.com"),
       {},
       false},
      {"endsWithDomain fails for a subdomain", cond("from", "endsWithDomain", "example.com"),
       from("Ana <ana@mail.example.com>"), false},
      {"endsWithDomain of only at signs needs an address ending in one",
       cond("from", "endsWithDomain", "@@"),
       {},
       false},
      {"endsWithDomain of the subdomain itself", cond("from", "endsWithDomain", "mail.example.com"),
       from("ana@mail.example.com"), true},
      {"empty value never holds", cond("from", "contains", ""), {}, false},
      {"white space value never holds", cond("from", "is", " \u00a0\t"), {}, false},
      {"value of only brackets never holds", cond("from", "contains", "<\"'>"), {}, false},
      {"to is holds for one of several recipients", cond("to", "is", "b@y.com"),
       to("a@x.com, Bê <B@Y.com>; c@z.com"), true},
      {"to contains a part of one address", cond("to", "contains", "z.co"),
       to("a@x.com, Bê <B@Y.com>; c@z.com"), true},
      {"to is does not join addresses", cond("to", "is", "a@x.com, b@y.com"),
       to("a@x.com, b@y.com"), false},
      {"to of only a group name has no address", cond("to", "contains", "undisclosed"),
       to("undisclosed-recipients:;"), false},
      {"to endsWithDomain on a group name", cond("to", "endsWithDomain", "@"), to("Equipe:;"),
       false},
      {"cc contains", cond("cc", "contains", "chefe"), cc("Chefe <chefe@example.com>"), true},
      {"cc on an empty header", cond("cc", "contains", "@"), {}, false},
      {"toOrCc holds on cc", cond("toOrCc", "is", "chefe@example.com"), cc("chefe@example.com"),
       true},
      {"toOrCc holds on to", cond("toOrCc", "is", "me@example.com"), {}, true},
      {"toOrCc holds on neither", cond("toOrCc", "is", "x@example.com"), {}, false},
      {"unicode address lower-cased", cond("from", "is", "élodie@exemplo.com.br"),
       from("ÉLODIE@EXEMPLO.COM.BR"), true},
  });
}

// Operator names are matched by exact case: "is" with "relatório mensal" fails against the longer
// subject, while "Equals" with the same value falls through to containment and holds. On plain
// texts endsWithDomain differs from its address form: the at signs in front of the value are
// dropped and none is put back, so "@example.com" holds for "Convite de example.com". "@@"
// therefore leaves an empty ending, which even an empty subject has, though a value that is empty
// from the start does not hold.
TEST(RuleCondition, TextFields) {
  const auto subject = [](std::string v) { return [v](RulePreviewMessage& m) { m.subject = v; }; };
  const auto category = [](std::optional<std::string> v) {
    return [v](RulePreviewMessage& m) { m.category = v; };
  };
  run_condition_cases({
      {"subject is with spaces and capitals",
       cond("subject", "is", "  RELATÓRIO   mensal de\tMARÇO "),
       {},
       true},
      {"subject is needs the whole text", cond("subject", "is", "relatório mensal"), {}, false},
      {"subject Equals is containment", cond("subject", "Equals", "relatório mensal"), {}, true},
      {"subject contains across collapsed spaces", cond("subject", "contains", "MENSAL  DE"),
       subject("Relatório\u00a0mensal\u2003 de"), true},
      {"subject contains is not a word test", cond("subject", "contains", "ório mens"), {}, true},
      {"subject endsWithDomain matches the bare domain",
       cond("subject", "endsWithDomain", "@example.com"), subject("Convite de example.com"), true},
      {"subject endsWithDomain needs the end",
       cond("subject", "endsWithDomain", "mensal"),
       {},
       false},
      {"endsWithDomain of only at signs holds for any text",
       cond("subject", "endsWithDomain", "@@"), subject(""), true},
      {"subject empty value", cond("subject", "contains", ""), {}, false},
      {"subject white space value", cond("subject", "is", " \r\n "), subject(""), false},
      {"body contains across a line break",
       cond("body", "contains", "relatório. valores em"),
       {},
       true},
      {"body does not see the subject", cond("body", "contains", "março"), {}, false},
      {"subjectOrBody holds on the subject", cond("subjectOrBody", "contains", "março"), {}, true},
      {"subjectOrBody holds on the body", cond("subjectOrBody", "contains", "anexo"), {}, true},
      {"subjectOrBody holds on neither", cond("subjectOrBody", "contains", "fatura"), {}, false},
      {"header matches a folded line as one",
       cond("header", "contains", "subject: relatório mensal"),
       {},
       true},
      {"header is needs the whole block", cond("header", "is", "x-priority: 1"), {}, false},
      {"header sees every line", cond("header", "contains", "X-PRIORITY: 1"), {}, true},
      {"category absent never contains", cond("category", "contains", "a"), {}, false},
      {"category is ignores case", cond("category", "is", "trabalho"), category("Trabalho"), true},
      {"category contains", cond("category", "contains", "bal"), category("Trabalho"), true},
      {"unknown field never holds", cond("assunto", "contains", "relatório"), {}, false},
      {"Subject with a capital never holds", cond("Subject", "contains", "relatório"), {}, false},
  });
}

// These fields do not use the text operators. For importance and hasAttachments the value picks
// which state is wanted: a word from the field's own set asks for the flag to be on, and other
// values, the empty one included, ask for it to be off. That is why "important" under
// hasAttachments fails on a message with an attachment. onlyToMe needs To and Cc together to give
// exactly one address, the account's; the account listed twice gives two entries, since duplicates
// are kept, and fails.
TEST(RuleCondition, FixedTests) {
  const auto to = [](std::string v) { return [v](RulePreviewMessage& m) { m.toAddr = v; }; };
  const auto cc = [](std::string v) { return [v](RulePreviewMessage& m) { m.ccAddr = v; }; };
  const auto important = [](RulePreviewMessage& m) { m.isImportant = true; };
  const auto attached = [](RulePreviewMessage& m) { m.hasAttachments = true; };
  const RuleCondition only_to_me = cond("onlyToMe", "whatever", "ignored");
  run_condition_cases({
      {"onlyToMe with only the account in To", only_to_me, {}, true},
      {"onlyToMe ignores operator and value", cond("onlyToMe", "", ""), {}, true},
      {"onlyToMe with the account written differently", only_to_me, to("\"Eu\" <ME@Example.COM>"),
       true},
      {"onlyToMe with the account only in Cc", only_to_me,
       [](RulePreviewMessage& m) {
         // The group syntax splits into "Equipe:" and an empty piece, neither with an at sign, so
         // To gives no address and the one in Cc is the only recipient. Leaving the sample's To in
         // place would make two.
         m.toAddr = "Equipe:;";
         m.ccAddr = "me@example.com";
       },
       true},
      {"onlyToMe with the account listed twice", only_to_me, to("me@example.com, me@example.com"),
       false},
      {"onlyToMe with someone in Cc", only_to_me, cc("other@example.com"), false},
      {"onlyToMe with someone else", only_to_me, to("other@example.com"), false},
      {"onlyToMe without account e-mail", only_to_me,
       [](RulePreviewMessage& m) { m.accountEmail = std::string(" \t"); }, false},
      {"onlyToMe without recipients", only_to_me, to(""), false},
      {"importance sim with a capital on important", cond("importance", "is", "Sim"), important,
       true},
      {"importance sim on not important", cond("importance", "is", "Sim"), {}, false},
      {"importance ALTA with spaces", cond("importance", "contains", " ALTA "), important, true},
      {"importance normal selects not important", cond("importance", "is", "normal"), {}, true},
      {"importance normal on important", cond("importance", "is", "normal"), important, false},
      {"importance empty selects not important", cond("importance", "is", ""), {}, true},
      {"hasAttachments yes", cond("hasAttachments", "is", "YES"), attached, true},
      {"hasAttachments 1", cond("hasAttachments", "is", "1"), attached, true},
      {"hasAttachments important is not in its set", cond("hasAttachments", "is", "important"),
       attached, false},
      {"hasAttachments no selects none", cond("hasAttachments", "is", "no"), {}, true},
  });
}

// The account id equals the one in sample_message, so a rule applies to the sample until a row
// changes either id. The enabled flag is left at its default, which has to be on for the matching
// rows to hold.
MailRule rule_with(std::vector<RuleCondition> conditions, std::string match_mode = "all") {
  MailRule rule;
  rule.id = "r1";
  rule.accountId = "acc-1";
  rule.name = "Regra";
  rule.matchMode = std::move(match_mode);
  rule.conditions = std::move(conditions);
  return rule;
}

// Covers how condition results combine. The mode must be "any" in some letter case and is not
// trimmed, so "any " requires all conditions. Accounts are compared exactly, but just when rule
// and message both name one: acc-2 fails against acc-1 and holds once the message's id is empty.
TEST(RuleMatch, ModesExceptionsAndAccounts) {
  // Holds for the sample, whose normalised subject is "relatório mensal de março"; the next one
  // does not. Each row's expected result follows from these two facts.
  const RuleCondition yes = cond("subject", "contains", "relatório");
  const RuleCondition no = cond("subject", "contains", "fatura");
  using RuleTweak = std::function<void(MailRule&)>;
  // Rule and message have separate tweaks because the account rows need to change either side, or
  // both.
  struct Case {
    const char* name;
    MailRule rule;
    RuleTweak tweak;
    Tweak message;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"one condition holds", rule_with({yes}), {}, {}, true},
      {"disabled", rule_with({yes}), [](MailRule& r) { r.enabled = false; }, {}, false},
      {"no conditions", rule_with({}), {}, {}, false},
      {"exceptions alone never match",
       rule_with({}),
       [&](MailRule& r) { r.exceptions = {no}; },
       {},
       false},
      {"all with one failing", rule_with({yes, no}), {}, {}, false},
      {"all with every one holding", rule_with({yes, yes}), {}, {}, true},
      {"any", rule_with({no, yes}, "any"), {}, {}, true},
      {"ANY", rule_with({no, yes}, "ANY"), {}, {}, true},
      {"Any", rule_with({no, yes}, "Any"), {}, {}, true},
      {"any with none holding", rule_with({no, no}, "any"), {}, {}, false},
      {"empty mode requires all", rule_with({no, yes}, ""), {}, {}, false},
      {"other word requires all", rule_with({no, yes}, "qualquer"), {}, {}, false},
      {"any with a space is not any", rule_with({no, yes}, "any "), {}, {}, false},
      {"an exception holding",
       rule_with({yes}),
       [&](MailRule& r) {
         r.exceptions = {no, cond("from", "contains", "ana")};
       },
       {},
       false},
      {"no exception holding",
       rule_with({yes}),
       [&](MailRule& r) { r.exceptions = {no}; },
       {},
       true},
      {"an exception with an empty value never holds",
       rule_with({yes}),
       [](MailRule& r) { r.exceptions = {cond("subject", "contains", "")}; },
       {},
       true},
      {"another account", rule_with({yes}), [](MailRule& r) { r.accountId = "acc-2"; }, {}, false},
      {"account ids compared exactly",
       rule_with({yes}),
       [](MailRule& r) { r.accountId = "ACC-1"; },
       {},
       false},
      {"rule without account", rule_with({yes}), [](MailRule& r) { r.accountId = ""; }, {}, true},
      {"message without account", rule_with({yes}), [](MailRule& r) { r.accountId = "acc-2"; },
       [](RulePreviewMessage& m) { m.accountId = ""; }, true},
  };
  for (const auto& c : cases) {
    // The table is const, so the tweak works on a copy of the rule.
    MailRule rule = c.rule;
    if (c.tweak)
      c.tweak(rule);
    RulePreviewMessage message = sample_message();
    if (c.message)
      c.message(message);
    EXPECT_EQ(evaluate_rule_match(rule, message), c.matches) << c.name;
  }
}

// The operators normalise both sides themselves, so callers hand over texts as they come. An
// address header without addresses fails even for the value "@", because there is nothing to test
// it on.
TEST(RuleOperators, WorkOnRawTexts) {
  EXPECT_TRUE(evaluate_text_operator("  Olá\nMUNDO ", cond("subject", "is", "olá mundo")));
  EXPECT_FALSE(evaluate_text_operator("", cond("body", "contains", "x")));
  EXPECT_TRUE(evaluate_address_operator("A <a@x.com>; b@y.com", cond("to", "is", "B@Y.COM")));
  EXPECT_FALSE(evaluate_address_operator("", cond("to", "contains", "@")));
}

TEST(NormalizeMatchText, CollapsesWhiteSpaceAndLowerCases) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // U+200B is not white space in Unicode, so it stays and separates nothing. A capital sigma at
  // the end of a word becomes ς, not σ, so lower-casing has to look at neighbouring letters.
  // U+0130 takes two bytes and its lower-case form three, so the result can be longer than the
  // input: here four bytes become six.
  const Case cases[] = {
      {"empty", "", ""},
      {"only white space", " \t\r\n\u00a0\u3000", ""},
      {"ascii", "  Olá\t\tMUNDO \r\n", "olá mundo"},
      {"unicode white space", "A\u00a0\u2003B\u2028C\u0085D", "a b c d"},
      {"zero width space is kept", "a\u200bB", "a\u200bb"},
      {"final sigma after collapsing", "ΟΔΟΣ \t ΟΔΟΣ", "οδος οδος"},
      {"expanding mapping", "\u0130\u0130", "i\u0307i\u0307"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_match_text(c.in), c.out) << c.name;
}

// The straightforward form of the normalisation: split at white space, join with single spaces,
// lower-case the whole. normalize_match_text takes shortcuts through plain ASCII; they must not
// change the result at any alignment.
std::string reference_normalize(std::string_view text) {
  std::string joined;
  std::string piece;
  // Ends a word. An empty piece adds nothing, so a run of white space gives one separator, and the
  // space goes in front of a word only when another came before it, which keeps both ends trimmed.
  const auto flush = [&] {
    if (piece.empty())
      return;
    if (!joined.empty())
      joined += ' ';
    joined += piece;
    piece.clear();
  };
  // decode_utf8 moves pos past the character it read, which is why the loop has no step of its
  // own. The bytes between start and pos are copied as they stood, so malformed input goes to the
  // lower-casing unchanged.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (common::is_unicode_whitespace(common::decode_utf8(text, pos)))
      flush();
    else
      piece.append(text.substr(start, pos - start));
  }
  // The last word has no white space after it to end it.
  flush();
  // The joined text is mapped in one call because the form of a sigma depends on the letters
  // around it; mapping single characters would lose the final ς.
  return common::unicode_lowercase(joined);
}

TEST(NormalizeMatchText, AgreesWithCollapsingThenLowerCasing) {
  // Chosen for the borders of the ASCII path: "@" and "[" lie directly outside A to Z, and "`" and
  // "{" directly outside a to z. There are ASCII and wider white space, control characters, and
  // letters whose mapping depends on context or changes length. "\xff" and "\xc3" are malformed
  // UTF-8, and "\xc3" stays cut off whatever follows, since no piece begins with a continuation
  // byte.
  const std::string_view pieces[] = {"A",      "z",          "Hello",  "WORLD", "Mixed.Case-Words",
                                     " ",      "  ",         "\t",     "\n",    "\r\n",
                                     "@",      "[",          "`",      "{",     "Z",
                                     "\x7f",   "\x1f",       "\x01",   "0",     "\u00a0",
                                     "\u2003", "\u0085",     "\u200b", "É",     "ação",
                                     "Σ",      "ΑΣ",         "ΟΔΟΣ",   "'",     "\u0130",
                                     "ß",      "\U00010400", "\xff",   "\xc3",  "日本"};
  // A fixed seed gives the same texts in every run, so a failure can be repeated.
  std::uint32_t state = 12345;
  // A linear congruential generator; unsigned arithmetic wraps by definition. The low bits of such
  // a state repeat after a few steps, so they are shifted out before the remainders are taken.
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  // Each text joins 0 to 39 pieces of different lengths, which moves the special characters across
  // all sorts of offsets.
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint32_t count = next() % 40;
    for (std::uint32_t i = 0; i < count; ++i)
      text += pieces[next() % std::size(pieces)];
    // Stops at the first difference and prints the text, since later rounds would mostly repeat
    // the same failure.
    ASSERT_EQ(normalize_match_text(text), reference_normalize(text)) << "text: " << text;
  }
}

TEST(SplitAddressList, SplitsAndNormalisesEntries) {
  struct Case {
    const char* name;
    std::string_view in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"plain", "a@x.com", {"a@x.com"}},
      {"display names and both separators",
       "Ana <ANA@x.com>, bob@y.com; \"C. Dias\" <c@z.com>",
       {"ana@x.com", "bob@y.com", "c@z.com"}},
      {"comma inside a quoted name splits", "\"Doe, John\" <j@z.com>", {"j@z.com"}},
      {"empty pieces and group syntax", ",;Equipe:;,", {}},
      {"duplicates stay", "a@x.com,A@X.COM", {"a@x.com", "a@x.com"}},
      {"quotes, tabs and spaces trimmed", " \t'a@x.com'\t, \"b@y.com\" ", {"a@x.com", "b@y.com"}},
      {"last angle bracket wins", "Name <old@x.com> <new@y.com>", {"new@y.com"}},
      {"doubled brackets", "<<a@x.com>>", {"a@x.com"}},
      {"unclosed bracket keeps the whole entry", "Name <a@x.com", {"name <a@x.com"}},
      {"unicode white space inside quotes", "\"\u00a0a@x.com\u2003\"", {"a@x.com"}},
      {"unicode lower case", "ÉLODIE@EXEMPLO.COM", {"élodie@exemplo.com"}},
      {"display name only", "Ana Souza", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_address_list(c.in), c.out) << c.name;
  EXPECT_EQ(normalize_address_entry(" Ana <Ana@X.com> "), "ana@x.com");
  // Nothing, rather than an empty string, is what lets the splitter leave such a piece out.
  EXPECT_EQ(normalize_address_entry("<>"), std::nullopt);
}

TEST(StripBodyMarkup, RemovesTagsAndCollapsesWhiteSpace) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  // A tag ends at the first ">", whatever lies between. In "1 < 2 e 3 > 2" everything from "<" to
  // ">" is one tag, leaving "1", spaces and "2", hence "1 2". In "<a <b> c>d" the tag ends after
  // "b", and the later ">" is a lone one that turns into a space, hence "c d". The literals with
  // "\x01" are written in two parts because the letters d, e and f would otherwise be read as more
  // digits of the escape.
  const Case cases[] = {
      {"empty", "", ""},
      {"paragraph around a word", "<p>Olá</p>", "Olá"},
      {"tag between words", "Olá<br>Mundo", "Olá Mundo"},
      {"nested layout", "<div>\n  Texto   <b>FORTE</b>\n</div>\r\n", "Texto FORTE"},
      {"unclosed tag drops the rest", "antes <a href=\"x\" depois", "antes"},
      {"lone closing bracket", "a>b", "a b"},
      {"tag runs to the first closing bracket", "1 < 2 e 3 > 2", "1 2"},
      {"bracket inside a tag", "<a <b> c>d", "c d"},
      {"entities are left alone", "a&amp;b&nbsp;c", "a&amp;b&nbsp;c"},
      {"unicode white space", "\u00a0x\u2003\u2003y\u3000", "x y"},
      // Runs longer than eight bytes, with what ends or splits them at every place.
      {"words with single spaces", "um dois tres quatro cinco seis",
       "um dois tres quatro cinco seis"},
      {"a space as the eighth byte", "abcdefg hijklmnop q", "abcdefg hijklmnop q"},
      {"a space as the ninth byte", "abcdefgh ijklmnop", "abcdefgh ijklmnop"},
      {"two spaces inside a run", "abcd  efghijklm", "abcd efghijklm"},
      {"a space before a tag", "abcdef <b>ghijklm", "abcdef ghijklm"},
      {"a tag inside a run", "abcdefg<b>hijk", "abcdefg hijk"},
      {"a closing bracket inside a run", "abcdefgh>ijklmnop", "abcdefgh ijklmnop"},
      {"a tab and a line break inside a run", "abcdef\tghij\nklmnop", "abcdef ghij klmnop"},
      {"a control character kept inside a run",
       "abc\x01"
       "defghijk",
       "abc\x01"
       "defghijk"},
      {"an accented letter inside a run", "abcdefçghijklm", "abcdefçghijklm"},
      {"a space ending a long run", "abcdefghijk ", "abcdefghijk"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strip_body_markup(c.in), c.out) << c.name;
}

TEST(BuildRulePreviewMessage, CopiesTheMessageAndCleansTheBody) {
  MailAccount account;
  account.id = "acc-9";
  account.email = "me@example.com";
  CachedMessage cached;
  cached.id = "m1";
  cached.accountId = "another-account"; // the builder takes the account it is given
  cached.fromAddr = "a@x.com";
  cached.toAddr = "me@example.com";
  cached.ccAddr = "c@y.com";
  cached.subject = "Assunto";
  // Differs from the body, so the comparison below fails if the preview text is used while a body
  // is present.
  cached.bodyPreview = "<i>prévia</i>";
  cached.body = "<p>Corpo</p>\n<p>do   e-mail</p>";
  cached.rawHeaders = "Subject: Assunto";
  cached.isImportant = true;
  cached.hasAttachments = true;
  cached.category = "Trabalho";

  // Filled by hand and compared as a whole message, so a field copied from the wrong place shows
  // up without a check of its own.
  RulePreviewMessage expected;
  expected.accountId = "acc-9";
  expected.accountEmail = "me@example.com";
  expected.fromAddr = "a@x.com";
  expected.toAddr = "me@example.com";
  expected.ccAddr = "c@y.com";
  expected.subject = "Assunto";
  expected.body = "Corpo do e-mail";
  expected.rawHeaders = "Subject: Assunto";
  expected.hasAttachments = true;
  expected.isImportant = true;
  expected.category = "Trabalho";
  EXPECT_EQ(build_rule_preview_message(account, cached), expected);

  // Present but empty differs from absent: the first gives an empty body, and only the second,
  // after reset, falls back to the preview.
  cached.body = "";
  EXPECT_EQ(build_rule_preview_message(account, cached).body, "") << "an empty body is a body";
  cached.body.reset();
  EXPECT_EQ(build_rule_preview_message(account, cached).body, "prévia") << "no body: preview";
}

// One preview message written over again and again, as a preview does for its candidates,
// carries nothing of the message before: every text is the current one's, however the lengths
// change, with NULs and a body of a mebibyte.
TEST(AssignRulePreviewMessage, GivesWhatBuildingAfreshGivesWhateverCameBefore) {
  MailAccount account;
  account.id = "acc-9";
  account.email = "me@example.com";
  const auto message = [](std::string subject, std::optional<std::string> body, std::string preview,
                          std::optional<std::string> category, std::string headers) {
    CachedMessage m;
    // Both addresses are made from the subject before it is moved from; the flags further down
    // read m.subject, because the parameter may no longer hold the text by then.
    m.fromAddr = "De <" + subject + "@x.com>";
    m.toAddr = subject.size() > 3 ? "me@example.com, outra@y.com" : "me@example.com";
    m.subject = std::move(subject);
    m.body = std::move(body);
    m.bodyPreview = std::move(preview);
    m.category = std::move(category);
    m.rawHeaders = std::move(headers);
    // The byte length of the subject sets the flags, so they change between messages. The lengths
    // are 16, 4, 5, 0 and 5, which gives attachments on, on, off, on, off and importance on just
    // for the empty subject. A flag left over from the message before would therefore show.
    m.hasAttachments = m.subject.size() % 2 == 0;
    m.isImportant = m.subject.size() % 3 == 0;
    return m;
  };
  using namespace std::string_literals;
  std::string large;
  while (large.size() < (1u << 20))
    large += "palavra <b>negrito</b>  \n";
  // A tail that occurs nowhere else in the text, so the last check can tell that the body was
  // processed to its very end.
  large += " fim agulha";
  // The longest texts come first, so the ones after them are written into buffers that already
  // held more. The category goes from set to absent, to empty, to set and to absent again, and the
  // third message has no body and uses its preview. The s suffix keeps the NULs inside the
  // literals, which a plain const char* conversion would cut at the first one.
  const std::vector<CachedMessage> messages = {
      message("um assunto longo", large, "prévia", "Trabalho", std::string(5000, 'h')),
      message("dois", "antes\0<b>depois</b>\0"s, "", std::nullopt, "X: y"),
      message("três", std::nullopt, "<i>só a prévia</i>", "", ""),
      message("", "", "prévia", "Casa", "Subject: "),
      message("cinco", "corpo\tcurto", "p", std::nullopt, "a\0b"s),
  };
  for (const PreviewBody body : {PreviewBody::stripped, PreviewBody::left_out}) {
    // Declared outside the inner loop on purpose of the test: it must keep the texts of message i
    // - 1 when message i is written over it.
    RulePreviewMessage reused;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(::testing::Message()
                   << "message " << i
                   << (body == PreviewBody::stripped ? ", stripped" : ", left out"));
      const CachedMessage& m = messages[i];
      // The source only views the texts of m, which stays alive in the messages vector through the
      // call.
      assign_rule_preview_message(reused, account, rule_preview_source(m), body);
      EXPECT_EQ(reused, build_rule_preview_message(account, m, body));
    }
  }
  // A NUL is not white space, so it stays, and the space from the closing tag is not at the end of
  // the text and is not trimmed. Each of the two tags leaves one space: after the first NUL and
  // before the second.
  EXPECT_EQ(build_rule_preview_message(account, messages[1]).body, "antes\0 depois \0"s);
  EXPECT_TRUE(build_rule_preview_message(account, messages[0]).body.ends_with(" fim agulha"));
}

// A wrong "no" here would let a caller leave the body out of messages whose rules test it, and
// those conditions would then be judged on an empty text.
TEST(BodyRules, TellWhetherWholeMessagesAreNeeded) {
  MailRule subject_only = rule_with({cond("subject", "contains", "x")});
  MailRule body = rule_with({cond("body", "contains", "x")});
  MailRule exception_body = rule_with({cond("from", "contains", "x")});
  // An exception counts as much as a condition, since it too has to read the body before the rule
  // can be decided.
  exception_body.exceptions = {cond("subjectOrBody", "contains", "y")};
  // Field names are compared by exact case, so this condition cannot hold and needs no body.
  MailRule capital_body = rule_with({cond("Body", "contains", "x")});
  EXPECT_FALSE(has_body_condition(subject_only));
  EXPECT_TRUE(has_body_condition(body));
  EXPECT_TRUE(has_body_condition(exception_body));
  EXPECT_FALSE(has_body_condition(capital_body));

  MailRule disabled = body;
  disabled.enabled = false;
  MailRule no_account = body;
  // An empty account id lets a rule match messages of any account in evaluate_rule_match, yet it
  // is not counted here, not even when the account asked for is empty as well.
  no_account.accountId = "";
  MailRule other = body;
  other.accountId = "acc-2";
  EXPECT_TRUE(has_body_rule_for_account({subject_only, body}, "acc-1"));
  // Each rule is ruled out for its own reason: no body condition, not enabled, another account.
  EXPECT_FALSE(has_body_rule_for_account({subject_only, disabled, other}, "acc-1"));
  EXPECT_FALSE(has_body_rule_for_account({no_account}, "acc-1"));
  EXPECT_FALSE(has_body_rule_for_account({no_account}, ""));
  EXPECT_FALSE(has_body_rule_for_account({}, "acc-1"));
}

RuleAction action(std::string id, std::int32_t order, std::string type) {
  RuleAction a;
  a.id = std::move(id);
  a.order = order;
  a.actionType = std::move(type);
  return a;
}

// Two orders are at work: rules stay as the caller listed them, and just the actions inside a rule
// are sorted.
TEST(ApplyRulesPreview, KeepsRuleOrderAndSortsActions) {
  MailRule first = rule_with({cond("subject", "contains", "relatório")});
  first.id = "late";
  first.name = "Ordem 5";
  // Higher than the order of the rule listed after it, so sorting rules by this field would swap
  // the two results.
  first.order = 5;
  // Sorted by order, then id, the keys are (-3, ""), (0, "ab"), (1, "a"), (1, "b"). Sorting by id
  // alone would put "a" before "ab", and by order alone could leave "b" before "a", so the
  // expected list needs both keys.
  first.actions = {action("b", 1, "markRead"), action("ab", 0, "moveToFolder"),
                   action("a", 1, "forward"), action("", -3, "applyCategory")};
  MailRule missing = rule_with({cond("subject", "contains", "fatura")});
  missing.id = "never";
  MailRule second = rule_with({cond("from", "endsWithDomain", "example.com")});
  second.id = "early";
  second.name = "Ordem 1";
  second.order = 1;
  second.actions = {action("z", 0, "markImportant")};

  const std::vector<MailRule> rules = {first, missing, second};
  const RulePreviewMessage message = sample_message();
  const auto matches = apply_rules_preview(message, rules);
  // ASSERT rather than EXPECT, because the lines below index into the result.
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].ruleId, "late");
  EXPECT_EQ(matches[0].ruleName, "Ordem 5");
  std::vector<std::string> ids;
  for (const auto& a : matches[0].actions)
    ids.push_back(a.id);
  EXPECT_THAT(ids, ElementsAre("", "ab", "a", "b"));
  EXPECT_EQ(matches[1].ruleId, "early");
  EXPECT_EQ(matches[1].actions, second.actions);

  // The expected pointers are those of the elements in rules, not of the local rules copied into
  // it, so the vector has to stay alive and unchanged while the result is in use.
  EXPECT_THAT(collect_matching_rules(rules, message), ElementsAre(&rules[0], &rules[2]));
  EXPECT_THAT(apply_rules_preview(message, {missing}), IsEmpty());
}

} // namespace
} // namespace kalvo::rules
