/*
 * Pairs texts as they stand in a mail header with what a reader must make of them: encoded words
 * with their decoded text, and dates with their moment in UTC, or with none when they must be
 * refused. The tables are constant views of string literals, so they own nothing and need no
 * setup. Rows that expect their input back unchanged fix where a reader has to leave a text alone.
 */
#pragma once

// Test tables shared by the tests of every reader of mail headers: the header lookup here, the
// extraction of fetched IMAP mail and the Gmail conversion.

#include <optional>
#include <string_view>

namespace kalvo::mime::test_cases {

struct HeaderTextCase {
  std::string_view name;
  std::string_view value; // as written in the header, folding included
  // UTF-8 whatever the charset of the words: the single byte E9 of a latin1 word is expected as C3
  // A9.
  std::string_view decoded;
};

// White space between two decoded words is dropped, but stays when one of them is kept as written.
// Neighbouring words need their bytes joined before the charset is applied: cMM= gives 70 C3 and
// o28= gives A3 6F, and only C3 A3 together make the ã.
inline constexpr HeaderTextCase kHeaderTexts[] = {
    {"two padded B words", "=?UTF-8?B?QWxwaGE=?= =?UTF-8?B?QmV0YQ==?=", "AlphaBeta"},
    {"padded B words with accents", "=?UTF-8?B?Q2Fmw6k=?= =?UTF-8?B?IGNvbSBww6M=?=", "Café com pã"},
    {"padded latin1 B words", "=?ISO-8859-1?B?Q2Fm6Q==?= =?ISO-8859-1?B?IGFx?=", "Café aq"},
    {"unpadded B words", "=?UTF-8?B?QWxw?= =?UTF-8?B?QmV0?=", "AlpBet"},
    {"Q and B words mixed",
     "=?UTF-8?Q?Ol=C3=A1?= =?utf-8?B?IG11bmRv?= =?UTF-8?Q?_e_p=C3=A3o?=", "Olá mundo e pão"},
    {"a character split across two B words", "=?UTF-8?B?cMM=?= =?UTF-8?B?o28=?=", "pão"},
    {"a character split across two Q words", "=?UTF-8?Q?p=C3?= =?UTF-8?Q?=A3o?=", "pão"},
    {"words of two charsets", "=?ISO-8859-1?Q?Caf=E9?= =?UTF-8?Q?_=C3=A9?=", "Café é"},
    {"words folded onto a second line",
     "=?UTF-8?B?QWxwaGE=?=\r\n =?UTF-8?B?QmV0YQ==?=", "AlphaBeta"},
    {"an unknown charset kept as written",
     "=?x-desconhecido?Q?abc?= =?UTF-8?Q?d?=", "=?x-desconhecido?Q?abc?= d"},
    {"invalid Base64 kept as written", "Re: =?UTF-8?B?QW*xw?=", "Re: =?UTF-8?B?QW*xw?="},
    {"an unterminated word kept as written", "=?UTF-8?Q?Ol=C3=A1?= =?UTF-8?B?QWxw",
     "Olá =?UTF-8?B?QWxw"},
    {"text and words mixed", "Re: =?UTF-8?Q?a=C3=A7=C3=A3o?= hoje =?UTF-8?B?QWxwaGE=?= fim",
     "Re: ação hoje Alpha fim"},
    {"a word of 75 characters",
     "=?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?=",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"a word of 76 characters kept as written",
     "=?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?=",
     "=?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?="},
    {"a word with a blank inside kept as written", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
    {"a NUL a word decodes to becomes a blank", "=?UTF-8?Q?x=00y?=", "x y"},
    {"a CR LF a word decodes to becomes blanks", "=?UTF-8?Q?a=0D=0Ab?= c", "a  b c"},
    {"other controls a word decodes to become blanks", "=?UTF-8?B?YQFiH2N/ZAll?=", "a b c d\te"},
    {"UTF-16 without a byte order mark is big-endian", "=?UTF-16?B?AGEA6Q==?=", "aé"},
    {"UTF-16 with a little-endian byte order mark", "=?utf-16?B?//5hAOkA?=", "aé"},
};

struct DateCase {
  std::string_view name;
  std::string_view text;
  std::optional<std::string_view> utc; // none: the date cannot be read
};

// The offset is subtracted to reach UTC: 10:31:45+0200 is 08:31:45, and EDT, four hours behind,
// turns 10:52:37 into 14:52:37. A three-digit year counts from 1900, so 103 is 2003. An unreadable
// or absent time gives none, not midnight.
inline constexpr DateCase kDates[] = {
    {"a zone glued to the time", "Mon, 01 Jan 2001 10:31:45+0200", "2001-01-01T08:31:45+00:00"},
    {"-0000 glued to the time", "Mon, 01 Jan 2001 10:31:45-0000", "2001-01-01T10:31:45+00:00"},
    {"no zone reads as UTC", "Mon, 01 Jan 2001 10:31:45", "2001-01-01T10:31:45+00:00"},
    {"an obsolete zone name", "Tue, 1 Jul 2003 10:52:37 EDT", "2003-07-01T14:52:37+00:00"},
    {"an obsolete zone name glued to the time", "1 Jul 2003 10:52:37PST",
     "2003-07-01T18:52:37+00:00"},
    {"a time with a letter", "Mon, 01 Jan 2001 10:3x:45 +0000", std::nullopt},
    {"an hour out of range", "Mon, 01 Jan 2001 25:31:45 +0000", std::nullopt},
    {"a time written with dots", "Mon, 01 Jan 2001 10.31.45 +0000", std::nullopt},
    {"a time followed by letters", "Mon, 01 Jan 2001 10:31:45PM +0000", std::nullopt},
    {"no time at all", "Mon, 01 Jan 2001", std::nullopt},
    {"a two-digit year before 50", "1 Jan 49 10:00:00 +0000", "2049-01-01T10:00:00+00:00"},
    {"a two-digit year from 50", "1 Jan 70 10:00:00 +0000", "1970-01-01T10:00:00+00:00"},
    {"a three-digit year", "1 Jan 103 10:00:00 +0000", "2003-01-01T10:00:00+00:00"},
    {"a trailing comment", "Tue, 1 Jul 2003 10:52:37 +0200 (CEST (horário de verão))",
     "2003-07-01T08:52:37+00:00"},
};

} // namespace kalvo::mime::test_cases
