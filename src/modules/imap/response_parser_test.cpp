/*
 * Feeds raw IMAP response text to the parsers and compares what comes back with values worked out
 * by hand. The body structure, FETCH, LIST and status checks mostly run from tables: a row pairs
 * server text with its expected result, and its name is attached to any failure. Nested structures
 * are first flattened into one line of text, so a whole tree can be compared as a string. Status
 * lines go through two parsers in order, the head first and then the status, which takes the name
 * and rest the head produced. The last test turns to malformed input and expects the same kind of
 * error from each parser it calls.
 */
#include "modules/imap/responses.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kalvo::imap {
namespace {

// The separator depends on whether anything has been written yet, so no semicolon leads the list:
// two parameters give "[CHARSET=US-ASCII;NAME=cc.diff]". An empty list still gives "[]", which is
// why rows with NIL parameters expect empty brackets.
std::string params_text(const std::vector<BodyParameter>& parameters) {
  std::string text;
  for (const auto& p : parameters)
    text += fmt::format("{}{}={}", text.empty() ? "" : ";", p.name, p.value);
  return "[" + text + "]";
}

// The switch has no default, which lets a compiler warn when a new kind is added without a name
// here. The "?" is reached only by a value outside the four kinds.
std::string kind_name(BodyStructure::Kind kind) {
  switch (kind) {
  case BodyStructure::Kind::basic:
    return "basic";
  case BodyStructure::Kind::text:
    return "text";
  case BodyStructure::Kind::message:
    return "message";
  case BodyStructure::Kind::multipart:
    return "multipart";
  }
  return "?";
}

// Every field of a structure on one line, so that a table can state it whole.
std::string summary(const BodyStructure& part) {
  // Type and subtype are printed in the letter case the parser kept. A multipart has no type word
  // on the wire, so the rows expect the parser to supply "MULTIPART" itself.
  std::string text = fmt::format("{} {}/{}{}", kind_name(part.kind), part.type, part.subtype,
                                 params_text(part.parameters));
  // A multipart has no id, description, encoding or size in the IMAP grammar, so its line goes
  // straight from the parameters to the extension data.
  if (part.kind != BodyStructure::Kind::multipart) {
    // A NIL encoding arrives as an empty string, not as "NIL", so it leaves two spaces in a row:
    // "desc=NIL  0" in the row with the NIL encoding. Those two spaces in the expected text are
    // deliberate.
    text += fmt::format(" id={} desc={} {} {}", part.id.value_or("NIL"),
                        part.description.value_or("NIL"), part.encoding, part.size);
    // Only text and message parts carry a line count; a basic part such as a PDF ends its
    // mandatory fields at the size.
    if (part.kind != BodyStructure::Kind::basic)
      text += fmt::format(" lines={}", part.lines);
    if (part.md5)
      text += " md5=" + *part.md5;
  }
  // The brackets appear even when the disposition has no parameters, so ("attachment" NIL) becomes
  // "disp=attachment[]".
  if (part.disposition)
    text += " disp=" + part.disposition->type + params_text(part.disposition->parameters);
  // One entry is written per language in the order kept, so a lone string "pt" and a one-item list
  // would print alike.
  for (const auto& language : part.language)
    text += " lang=" + language;
  if (part.location)
    text += " loc=" + *part.location;
  // Recursion prints the children inside braces, split by " | ". A message part holds the
  // structure of its enclosed message as its only child, so its braces contain one entry and no
  // separator.
  if (!part.parts.empty()) {
    text += " {";
    for (std::size_t i = 0; i < part.parts.size(); ++i)
      text += (i ? " | " : "") + summary(part.parts[i]);
    text += "}";
  }
  return text;
}

// Kinds are recognised whatever the letter case, yet the original spelling must survive: "tExT"
// yields the kind text and still prints as tExT.
TEST(BodyStructureParser, ReadsTheWholeGrammar) {
  struct Case {
    std::string name;
    std::string text;
    std::string summary;
  };
  // In a multipart the parts come first and the subtype after them. In message/rfc822 the line
  // count follows the envelope and the inner structure, so 300 is the size and the 12 much further
  // on is the lines. The row with a literal uses ordinary escapes because it needs a real CR LF,
  // and its {14} counts bytes: "relatório.pdf" has 13 characters, but ó takes two bytes in UTF-8.
  const std::vector<Case> cases = {
      {"RFC 3501 single text part",
       R"(("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 3028 92))",
       "text TEXT/PLAIN[CHARSET=US-ASCII] id=NIL desc=NIL 7BIT 3028 lines=92"},
      {"RFC 3501 multipart without extension data",
       R"((("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 1152 23)("TEXT" "PLAIN" ("CHARSET" "US-ASCII" "NAME" "cc.diff") "<960723163407.20117h@cac.washington.edu>" "Compiler diff" "BASE64" 4554 73) "MIXED"))",
       "multipart MULTIPART/MIXED[] {text TEXT/PLAIN[CHARSET=US-ASCII] id=NIL desc=NIL 7BIT 1152 "
       "lines=23 | text TEXT/PLAIN[CHARSET=US-ASCII;NAME=cc.diff] "
       "id=<960723163407.20117h@cac.washington.edu> desc=Compiler diff BASE64 4554 lines=73}"},
      {"Dovecot multipart/alternative",
       R"((("text" "plain" ("charset" "utf-8") NIL NIL "quoted-printable" 12 1 NIL NIL NIL NIL)("text" "html" ("charset" "utf-8") NIL NIL "quoted-printable" 30 1 NIL NIL NIL NIL) "alternative" ("boundary" "b1") NIL NIL NIL))",
       "multipart MULTIPART/alternative[boundary=b1] {text text/plain[charset=utf-8] id=NIL "
       "desc=NIL quoted-printable 12 lines=1 | text text/html[charset=utf-8] id=NIL desc=NIL "
       "quoted-printable 30 lines=1}"},
      {"Dovecot multipart/mixed with an attachment",
       R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 1 NIL NIL NIL NIL)("application" "pdf" ("name" "nota.pdf") NIL NIL "base64" 1234 NIL ("attachment" ("filename" "nota.pdf" "size" "1234")) NIL NIL) "mixed" ("boundary" "b2") NIL NIL NIL))",
       "multipart MULTIPART/mixed[boundary=b2] {text text/plain[charset=us-ascii] id=NIL "
       "desc=NIL 7bit 5 lines=1 | basic application/pdf[name=nota.pdf] id=NIL desc=NIL base64 "
       "1234 disp=attachment[filename=nota.pdf;size=1234]}"},
      {"Dovecot message/rfc822 inside mixed",
       R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 1 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 300 ("Tue, 1 Jul 2003 10:52:37 +0200" "Inner" (("Ana" NIL "ana" "example.com")) (("Ana" NIL "ana" "example.com")) (("Ana" NIL "ana" "example.com")) (("Bob" NIL "bob" "example.com")) NIL NIL NIL "<inner@example.com>") (("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "png" NIL "<logo>" NIL "base64" 20 NIL ("inline" NIL) NIL NIL) "related" ("boundary" "in") NIL NIL NIL) 12 NIL ("attachment" NIL) NIL NIL) "mixed" ("boundary" "b3") NIL NIL NIL))",
       "multipart MULTIPART/mixed[boundary=b3] {text text/plain[charset=us-ascii] id=NIL "
       "desc=NIL 7bit 5 lines=1 | message message/rfc822[] id=NIL desc=NIL 7bit 300 lines=12 "
       "disp=attachment[] {multipart MULTIPART/related[boundary=in] {text "
       "text/plain[charset=us-ascii] id=NIL desc=NIL 7bit 10 lines=1 | basic image/png[] "
       "id=<logo> desc=NIL base64 20 disp=inline[]}}}"},
      {"Dovecot RFC 2231 parameters and a literal file name",
       "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL NIL NIL)(\"application\" "
       "\"octet-stream\" (\"name*\" \"utf-8''rel%C3%A1torio.pdf\") NIL NIL \"base64\" 8 NIL "
       "(\"ATTACHMENT\" (\"filename\" {14}\r\nrelatório.pdf)) NIL NIL) \"mixed\" (\"boundary\" "
       "\"b4\") NIL NIL NIL)",
       "multipart MULTIPART/mixed[boundary=b4] {text text/plain[] id=NIL desc=NIL 7bit 1 "
       "lines=1 | basic application/octet-stream[name*=utf-8''rel%C3%A1torio.pdf] id=NIL "
       "desc=NIL base64 8 disp=ATTACHMENT[filename=relatório.pdf]}"},
      {"every extension field, languages as a list, further extensions",
       R"(("Text" "Plain" NIL "<id>" "desc" "8bit" 7 2 "md5sum" ("inline" ("a" "b")) ("pt-BR" "en") "http://x/y" 99 ("ext" (1 2))))",
       "text Text/Plain[] id=<id> desc=desc 8bit 7 lines=2 md5=md5sum disp=inline[a=b] "
       "lang=pt-BR lang=en loc=http://x/y"},
      {"types in any letter case, NIL encoding, one language",
       R"(("tExT" "html" NIL NIL NIL NIL 0 0 NIL NIL "pt"))",
       "text tExT/html[] id=NIL desc=NIL  0 lines=0 lang=pt"},
      {"multipart with a space between its parts",
       R"((("text" "plain" NIL NIL NIL "7bit" 1 1) ("text" "html" NIL NIL NIL "7bit" 1 1) "ALTERNATIVE"))",
       "multipart MULTIPART/ALTERNATIVE[] {text text/plain[] id=NIL desc=NIL 7bit 1 lines=1 | "
       "text text/html[] id=NIL desc=NIL 7bit 1 lines=1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto structure = parse_body_structure(c.text);
    // A fatal check, because the next line dereferences the result. It ends the whole test, so the
    // rows after a failing one are not run.
    ASSERT_TRUE(structure.ok()) << structure.error();
    EXPECT_EQ(summary(*structure), c.summary);
  }
}

// Wraps one text part in the given number of multiparts: nested(1) is (("text" ... 1 1) "mixed").
// The text part is a level of its own, so the depth is one more than the argument.
std::string nested(std::size_t multiparts) {
  std::string text(multiparts, '(');
  text += R"(("text" "plain" NIL NIL NIL "7bit" 1 1))";
  for (std::size_t i = 0; i < multiparts; ++i)
    text += " \"mixed\")";
  return text;
}

TEST(BodyStructureParser, SixtyFourLevelsAreReadAndOneMoreIsAFault) {
  // 63 multiparts plus the text part inside them make exactly 64 levels, the deepest that is
  // accepted.
  EXPECT_TRUE(parse_body_structure(nested(63)).ok());
  // 64 multiparts plus the text part make 65 levels, the first depth to be refused.
  auto deep = parse_body_structure(nested(64));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error_kind(), ErrorKind::protocol);
  // The message must name the limit, so changing the limit or the Portuguese wording means
  // changing this text as well.
  EXPECT_NE(deep.error().find("64 níveis"), std::string::npos) << deep.error();
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_body_structure(nested(100'000)).ok());
}

// The text given to the parser starts at the opening parenthesis; the sequence number is passed
// separately. Items may come in any order, and those the parser does not keep must be stepped over
// without losing its place.
TEST(FetchParser, ReadsUidFlagsBodiesAndStructureAndSkipsTheRest) {
  struct Case {
    std::string name;
    std::string rest;
    std::optional<std::uint32_t> uid;
    // Absent and empty differ here: "FLAGS ()" gives an empty vector, while a response with no
    // FLAGS item gives nullopt.
    std::optional<std::vector<std::string>> flags;
    // A body sent as NIL and a body not sent both end up as nullopt.
    std::optional<std::string> body;
    std::optional<std::string> header;
    bool has_structure;
  };
  // The length is given explicitly because the plain constructor would stop at the NUL and keep
  // only "a". The six bytes are a, NUL, 0xFF, CR, LF and b, matching the {6} in the first row.
  const std::string binary = std::string("a\0\xff\r\nb", 6);
  // The row of unkept items has a field name with "]" inside quotes, which must not be taken for
  // the end of the section. BODY with no brackets is a structure, whereas BODY[] is content, as
  // the last row shows. An origin such as <0> after the section does not stop the body from being
  // kept.
  const std::vector<Case> cases = {
      {"whole body with 8-bit and NUL bytes",
       "(UID 42 FLAGS (\\Seen \\Flagged $Label) BODY[] {6}\r\n" + binary + ")", 42,
       std::vector<std::string>{"\\Seen", "\\Flagged", "$Label"}, binary, std::nullopt, false},
      {"header only, structure first",
       "(BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) UID 7 BODY[HEADER] {4}\r\nA: "
       "b)",
       7, std::nullopt, std::nullopt, "A: b", true},
      {"NIL body", "(UID 8 BODY[] NIL)", 8, std::nullopt, std::nullopt, std::nullopt, false},
      {"body with an origin, empty flags", "(FLAGS () BODY[]<0> {3}\r\nabc UID 9)", 9,
       std::vector<std::string>{}, "abc", std::nullopt, false},
      {"items it does not keep",
       "(UID 10 RFC822.SIZE 44827 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" ENVELOPE (NIL \"s\" "
       "((\"A\" NIL \"a\" \"x\")) NIL NIL NIL NIL NIL NIL NIL) X-GM-LABELS (\\Inbox \"a b\") "
       "MODSEQ "
       "(12) BODY[HEADER.FIELDS (FROM \"TO]\")] {2}\r\nxy BODY[1.2] NIL)",
       10, std::nullopt, std::nullopt, std::nullopt, false},
      {"unsolicited flags without UID", "(FLAGS (\\Deleted))", std::nullopt,
       std::vector<std::string>{"\\Deleted"}, std::nullopt, std::nullopt, false},
      {"item names in lower case", "(uid 11 body[header] \"x\")", 11, std::nullopt, std::nullopt,
       "x", false},
      {"non-extensible BODY structure",
       "(UID 12 BODY (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))", 12, std::nullopt,
       std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = parse_fetch(3, c.rest);
    ASSERT_TRUE(message.ok()) << message.error();
    // The parser has to hand back the sequence number it was given, here an arbitrary 3.
    EXPECT_EQ(message->sequence, 3u);
    EXPECT_EQ(message->uid, c.uid);
    EXPECT_EQ(message->flags, c.flags);
    EXPECT_EQ(message->body, c.body);
    EXPECT_EQ(message->header, c.header);
    // Only presence is compared; the contents of structures are covered by the body structure
    // table.
    EXPECT_EQ(message->body_structure.has_value(), c.has_structure);
  }
}

// A HEADER.FIELDS section holds just the requested fields, so storing it as the header would pass
// off a fragment as the whole. The {21} covers 17 characters of text and two CR LF pairs, the
// second being the blank line that ends the fields.
TEST(FetchParser, KeepsTheHeaderFieldsSectionApartFromTheWholeHeader) {
  auto message =
      parse_fetch(1, "(UID 5 BODY[HEADER.FIELDS (MESSAGE-ID)] {21}\r\nMessage-ID: <a@b>\r\n\r\n)");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message->uid, 5u);
  EXPECT_EQ(message->header_fields, "Message-ID: <a@b>\r\n\r\n");
  EXPECT_EQ(message->header, std::nullopt);
  EXPECT_EQ(message->body, std::nullopt);
}

// The depth limit that fails parse_body_structure is softer inside a FETCH: the structure is
// dropped, the reason is kept in unreadable, and the rest of the message is still usable.
TEST(FetchParser, AStructureNestedTooDeepIsSteppedOverAndTheOtherItemsRead) {
  for (const std::size_t levels : {std::size_t{65}, std::size_t{10'000}}) {
    SCOPED_TRACE(levels);
    // Items stand on both sides of the deep structure, so reading the header and flags proves that
    // its closing parenthesis was found correctly. The {12} is "Subject: b" plus CR LF.
    auto message = parse_fetch(2, "(UID 8 BODYSTRUCTURE " + nested(levels) +
                                      " BODY[HEADER] {12}\r\nSubject: b\r\n FLAGS (\\Seen))");
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->uid, 8u);
    ASSERT_TRUE(message->unreadable);
    EXPECT_NE(message->unreadable->find("64 níveis"), std::string::npos);
    EXPECT_FALSE(message->body_structure);
    EXPECT_EQ(message->header, "Subject: b\r\n");
    EXPECT_EQ(message->flags, std::vector<std::string>{"\\Seen"});
  }
  // Other faults inside a structure still fail the response.
  EXPECT_FALSE(parse_fetch(1, "(UID 1 BODYSTRUCTURE ((\"text\" \"plain\" x)))").ok());
}

TEST(ListParser, ReadsAttributesDelimitersAndNames) {
  struct Case {
    std::string name;
    std::string rest;
    std::vector<std::string> attributes;
    // A NIL delimiter means the server has no hierarchy and becomes nullopt. A backslash is sent
    // escaped inside quotes as two characters and must come back as one.
    std::optional<char> delimiter;
    // The decoded name, for display: "INBOX/&AME-gora" becomes "INBOX/Ágora", since AME is
    // modified base64 for U+00C1.
    std::string mailbox;
    // The name as the server spells it, with quoting and escapes removed but modified UTF-7 left
    // encoded. When the name is not valid in that encoding, as with "P&D", both forms are equal.
    std::string wire_name;
  };
  const std::vector<Case> cases = {
      {"slash delimiter, atom name",
       "(\\HasNoChildren) \"/\" INBOX",
       {"\\HasNoChildren"},
       '/',
       "INBOX",
       "INBOX"},
      {"dot delimiter",
       "(\\HasChildren) \".\" \"Arquivo.2024\"",
       {"\\HasChildren"},
       '.',
       "Arquivo.2024",
       "Arquivo.2024"},
      {"NIL delimiter",
       "(\\Noselect \\HasChildren) NIL \"Public\"",
       {"\\Noselect", "\\HasChildren"},
       std::nullopt,
       "Public",
       "Public"},
      {"literal name", "() \"/\" {9}\r\nCaixa \"x\"", {}, '/', "Caixa \"x\"", "Caixa \"x\""},
      {"modified UTF-7 name",
       "(\\HasNoChildren) \"/\" \"INBOX/&AME-gora\"",
       {"\\HasNoChildren"},
       '/',
       "INBOX/Ágora",
       "INBOX/&AME-gora"},
      {"backslash delimiter", "() \"\\\\\" \"a\\\\b\"", {}, '\\', "a\\b", "a\\b"},
      {"extended data",
       "() \"/\" \"INBOX\" (\"CHILDINFO\" (\"SUBSCRIBED\"))",
       {},
       '/',
       "INBOX",
       "INBOX"},
      {"name that is not modified UTF-7", "() \"/\" \"P&D\"", {}, '/', "P&D", "P&D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = parse_list(c.rest);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->attributes, c.attributes);
    EXPECT_EQ(entry->delimiter, c.delimiter);
    EXPECT_EQ(entry->name, c.mailbox);
    EXPECT_EQ(entry->wire_name, c.wire_name);
  }
}

TEST(SearchParser, ReadsAnyNumberOfUids) {
  // A search with no matches is a valid answer, so it gives an empty list and not an error.
  EXPECT_EQ(parse_search("").value(), std::vector<std::uint32_t>{});
  // The order of the server is kept, not sorted, and 4294967295 is the largest 32-bit UID. The
  // extra parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(parse_search("4 2 4294967295").value(), (std::vector<std::uint32_t>{4, 2, 4294967295}));
  // The MODSEQ group after the numbers is accepted, but its value must not appear among the UIDs.
  EXPECT_EQ(parse_search("1 5 (MODSEQ 917162500)").value(), (std::vector<std::uint32_t>{1, 5}));
  std::string many;
  std::vector<std::uint32_t> expected;
  // The 100,000 results are multiples of 3, up to 300000, so a list filled with consecutive
  // numbers would not pass.
  for (std::uint32_t uid = 1; uid <= 100'000; ++uid) {
    many += (uid > 1 ? " " : "") + std::to_string(uid * 3);
    expected.push_back(uid * 3);
  }
  EXPECT_EQ(parse_search(many).value(), expected);
}

TEST(StatusParser, ReadsCodesAndTextsAndCapabilitiesOfTheGreeting) {
  const std::string greeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE "
                               "LITERAL+ AUTH=PLAIN] Dovecot ready.";
  auto head = parse_head(greeting);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->kind, ResponseKind::untagged);
  // parse_status works on what parse_head split off: the name decides the status, and the rest
  // holds the optional bracketed code and the text.
  auto status = parse_status(head->name, head->rest);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->status, Status::ok);
  EXPECT_EQ(status->code, "CAPABILITY");
  EXPECT_EQ(status->text, "Dovecot ready.");
  // The code arguments no longer include the word CAPABILITY, so the count below covers the eight
  // names after it.
  auto capabilities = parse_capabilities(status->code_arguments);
  ASSERT_TRUE(capabilities.ok());
  EXPECT_EQ(capabilities->names.size(), 8u);
  // The lookup ignores letter case: the greeting says "LITERAL+".
  EXPECT_TRUE(capabilities->has("literal+"));
  EXPECT_TRUE(capabilities->has("AUTH=PLAIN"));
  EXPECT_FALSE(capabilities->has("MOVE"));

  struct Case {
    std::string name;
    std::string response;
    ResponseKind kind;
    std::string tag;
    std::optional<std::uint32_t> number;
    // The name is expected in upper case however it was sent, so "bad" comes back as "BAD".
    std::string head_name;
    Status status;
    // A response without a bracketed code gives an empty string here, not an optional without a
    // value.
    std::string code;
    std::string arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"tagged NO with a code", "A3 NO [AUTHENTICATIONFAILED] Authentication failed.",
       ResponseKind::tagged, "A3", std::nullopt, "NO", Status::no, "AUTHENTICATIONFAILED", "",
       "Authentication failed."},
      {"tagged BAD without code", "A4 bad Error in IMAP command", ResponseKind::tagged, "A4",
       std::nullopt, "BAD", Status::bad, "", "", "Error in IMAP command"},
      {"untagged OK with a number code", "* OK [UIDVALIDITY 3857529045] UIDs valid",
       ResponseKind::untagged, "", std::nullopt, "OK", Status::ok, "UIDVALIDITY", "3857529045",
       "UIDs valid"},
      {"code with a list", "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited",
       ResponseKind::untagged, "", std::nullopt, "OK", Status::ok, "PERMANENTFLAGS",
       "(\\Deleted \\Seen \\*)", "Limited"},
      {"bare tagged OK", "A9 OK", ResponseKind::tagged, "A9", std::nullopt, "OK", Status::ok, "",
       "", ""},
      {"BYE", "* BYE Logging out", ResponseKind::untagged, "", std::nullopt, "BYE", Status::bye, "",
       "", "Logging out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed_head = parse_head(c.response);
    ASSERT_TRUE(parsed_head.ok()) << parsed_head.error();
    EXPECT_EQ(parsed_head->kind, c.kind);
    EXPECT_EQ(parsed_head->tag, c.tag);
    EXPECT_EQ(parsed_head->number, c.number);
    EXPECT_EQ(parsed_head->name, c.head_name);
    auto parsed = parse_status(parsed_head->name, parsed_head->rest);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->status, c.status);
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->code_arguments, c.arguments);
    EXPECT_EQ(parsed->text, c.text);
  }
  // In a numbered response the number comes before the name, so the head must take out 23 and
  // still report EXISTS as the name.
  auto exists = parse_head("* 23 EXISTS");
  ASSERT_TRUE(exists.ok());
  EXPECT_EQ(exists->number, 23u);
  EXPECT_EQ(exists->name, "EXISTS");
}

TEST(ResponseParsers, GarbageIsAProtocolFault) {
  struct Case {
    std::string name;
    // The parsers return different result types, so each row hides its call behind a function that
    // yields a plain Error.
    std::function<Error()> parse;
  };
  // Input that is wrongly accepted becomes an error of kind other, which then fails the kind check
  // below with the text "parsed".
  const auto fault_of = [](auto result) {
    return result.ok() ? Error{"parsed", ErrorKind::other} : result.take_error();
  };
  // Several numbers sit just past a boundary: 4294967296 is 2^32 and 9223372036854775808 is 2^63.
  // The value 20000000000000000000 exceeds 2^64 and would wrap to 1553255926290448384, which is
  // below 2^63, so a range check made only after the arithmetic would let it through.
  const std::vector<Case> cases = {
      {"empty response", [&] { return fault_of(parse_head("")); }},
      {"star alone", [&] { return fault_of(parse_head("*")); }},
      {"tag alone", [&] { return fault_of(parse_head("A1")); }},
      {"parenthesis instead of a tag", [&] { return fault_of(parse_head("((( OK")); }},
      {"unknown status", [&] { return fault_of(parse_status("MAYBE", "x")); }},
      {"unclosed code", [&] { return fault_of(parse_status("OK", "[ALERT x")); }},
      {"UID not a number", [&] { return fault_of(parse_fetch(1, "(UID x)")); }},
      {"UID above 32 bits", [&] { return fault_of(parse_fetch(1, "(UID 4294967296)")); }},
      {"MODSEQ above 63 bits",
       [&] { return fault_of(parse_fetch(1, "(UID 1 MODSEQ (9223372036854775808))")); }},
      {"MODSEQ past 64 bits, which would wrap",
       [&] { return fault_of(parse_fetch(1, "(UID 1 MODSEQ (20000000000000000000))")); }},
      {"HIGHESTMODSEQ past 64 bits",
       [&] { return fault_of(parse_code_mod_sequence("20000000000000000000")); }},
      {"MODSEQ without parentheses", [&] { return fault_of(parse_fetch(1, "(UID 1 MODSEQ 5)")); }},
      {"HIGHESTMODSEQ with a word", [&] { return fault_of(parse_code_mod_sequence("12x")); }},
      {"unclosed FETCH", [&] { return fault_of(parse_fetch(1, "(UID 1")); }},
      {"literal longer than the response",
       [&] { return fault_of(parse_fetch(1, "(BODY[] {5}\r\nab)")); }},
      {"unterminated quoted string", [&] { return fault_of(parse_fetch(1, "(BODY[] \"abc)")); }},
      {"unclosed section", [&] { return fault_of(parse_fetch(1, "(BODY[HEADER {1}\r\nx)")); }},
      {"trailing bytes", [&] { return fault_of(parse_fetch(1, "(UID 1) x")); }},
      {"unknown item nested too deep",
       [&] { return fault_of(parse_fetch(1, "(X " + std::string(200, '(') + ")")); }},
      {"multipart without subtype",
       [&] {
         // The outer list closes right after its only part, where the subtype string is required.
         return fault_of(parse_body_structure(R"((("text" "plain" NIL NIL NIL "7bit" 1 1)))"));
       }},
      {"text part without lines",
       [&] { return fault_of(parse_body_structure(R"(("text" "plain" NIL NIL NIL "7bit" 1))")); }},
      {"message part without envelope",
       [&] {
         // After the size 1 come NIL and 1, in the places of the envelope and the enclosed
         // structure.
         return fault_of(
             parse_body_structure(R"(("message" "rfc822" NIL NIL NIL "7bit" 1 NIL 1))"));
       }},
      {"SEARCH with a word", [&] { return fault_of(parse_search("1 two 3")); }},
      {"SEARCH with zero", [&] { return fault_of(parse_search("0")); }},
      {"LIST with a long delimiter", [&] { return fault_of(parse_list("() \"//\" INBOX")); }},
      {"LIST without name", [&] { return fault_of(parse_list("() \"/\"")); }},
      {"FLAGS without parentheses", [&] { return fault_of(parse_flag_list("\\Seen")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error error = c.parse();
    EXPECT_EQ(error.kind, ErrorKind::protocol) << error.text;
    // Only the shared opening of the message is fixed, which leaves each parser free to add its
    // own detail after it.
    EXPECT_TRUE(error.text.starts_with("Resposta inválida do servidor IMAP")) << error.text;
  }
}

} // namespace
} // namespace kalvo::imap
