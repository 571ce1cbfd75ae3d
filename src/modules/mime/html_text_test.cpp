// The text/plain form of compose HTML: one table of what the editor and a quoted reply write.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/mime/html_text.h"

namespace kalvo::mime {
namespace {

// Each case runs plain_text_of_html on one piece of HTML and compares the whole result, so line
// breaks and trailing blanks count too.
TEST(PlainTextOfHtml, BreakLinesQuoteAndKeepOnlyWhatAReaderSees) {
  struct Case {
    std::string name;
    std::string html;
    // Empty when the HTML has no text, otherwise ending in one line break.
    std::string text;
  };
  // In the quoted reply the first "br" after "Antes" ends that line and the second stores an empty
  // one, which finish writes as "> >" because "disso" follows at depth 2. The two empty paragraphs
  // store an empty line each and come out as one. In the links, the "\n" within an address makes
  // is_link_scheme refuse it, while the byte 0xFF is read as U+FFFD and leaves the address fit to
  // show.
  const std::vector<Case> cases = {
      {"paragraphs and line breaks", "<p>Olá,   Bia</p><p>Segue\n o texto.<br>Linha 2</p>",
       "Olá, Bia\nSegue o texto.\nLinha 2\n"},
      {"the editor's empty paragraphs make one blank line",
       "<p>Um</p><p><br></p><p><br></p><div>Dois</div>", "Um\n\nDois\n"},
      {"a reply quoting its original",
       "<p>Combinado.</p><p><br></p><div class=\"compose-quoted-meta\">Em 01/03/2026 10:00, "
       "bia@example.org escreveu:</div><blockquote><p>Podemos às 15h?</p><blockquote>Antes"
       "<br><br>disso</blockquote></blockquote><p>Abraço</p>",
       "Combinado.\n\nEm 01/03/2026 10:00, bia@example.org escreveu:\n> Podemos às 15h?\n"
       "> > Antes\n> >\n> > disso\nAbraço\n"},
      {"lists and tables",
       "<ul><li>um</li><li> dois </li></ul><table><tr><td>a</td><td>b</td>"
       "</tr><tr><td>c</td></tr></table>",
       "- um\n- dois\na b\nc\n"},
      {"links show their address unless it is their text",
       "<p><a href=\"https://example.org/x?a=1&amp;b=2\">o site</a>, "
       "<a href='https://example.org'>https://example.org</a>, "
       "<a href=\"mailto:bia@example.org\">bia@example.org</a>, "
       "<a href=\"javascript:alert(1)\">nada</a></p>",
       "o site <https://example.org/x?a=1&b=2>, https://example.org, bia@example.org, nada\n"},
      {"an address with a line break or a bad byte is no address to show",
       "<p><a href=\"https://x.org/a\nb\">um</a> <a href=\"https://x.org/\xff\">dois</a></p>",
       "um dois <https://x.org/\xEF\xBF\xBD>\n"},
      {"what only a browser reads goes",
       "<html><head><title>t</title><style>p{color:red}</style></head><body><!-- nota -->"
       "<script>alert('<p>')</script><p title=\"a > b\">Visível</p></body></html>",
       "Visível\n"},
      {"references are read, a bare < stays",
       "<p>a &lt; b &amp;&amp; c&nbsp;&nbsp;d &#233; "
       "&#x1F600; &copy; 1 < 2</p>",
       "a < b && c  d é 😀 &copy; 1 < 2\n"},
      {"pre keeps its spaces and lines", "<pre>  x = 1;\n  y = 2;</pre><p>fim</p>",
       "  x = 1;\n  y = 2;\nfim\n"},
      {"no text at all", "<p><br></p><div>  </div>", ""},
      {"an unended tag drops the rest", "<p>antes</p><p class=\"x", "antes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the remaining cases run after a mismatch; the trace names the one that failed.
    EXPECT_EQ(plain_text_of_html(c.html), c.text);
  }
}

} // namespace
} // namespace kalvo::mime
