/*
 * Checks both preview functions against tables of inputs and expected lines, plus one test for the
 * limit counted in characters. The strings around the limit are built from repeated letters, so
 * the byte at which the cut must fall can be worked out from the lengths. Non-ASCII text is
 * written as UTF-8 byte escapes, since the cut depends on the bytes.
 */
#include "modules/mime/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::mime {
namespace {

TEST(MakeBodyPreview, DropsTagsCollapsesWhiteSpaceAndCutsOnACharacter) {
  struct Case {
    std::string name;
    std::string text;
    std::string preview;
  };
  // The two bytes of the last character before the "b"s are the 220th and 221st, so the limit
  // falls between them and only the 219 letters may remain.
  const std::string long_text = std::string(219, 'a') + "\xC3\xA9" + std::string(79, 'b');
  std::vector<Case> cases = {
      {"tags become one space", "<p>Ol\xC3\xA1</p><p>mundo</p>", "Ol\xC3\xA1 mundo"},
      {"tags inside words split them", "a<b>b</b>c", "a b c"},
      {"an unclosed tag drops the rest", "antes <a href=\"x", "antes"},
      {"a stray > is a space", "a>b", "a b"},
      {"Unicode white space collapses and is trimmed",
       "\t a \xE2\x80\x83\xC2\xA0 b\r\n\xE3\x80\x80", "a b"},
      {"entities stay", "&amp; &lt;", "&amp; &lt;"},
      {"only tags and spaces give nothing", " <br> <div></div> ", ""},
      {"the cut falls before a character it would split", long_text, std::string(219, 'a')},
      {"exactly 220 bytes stay", std::string(220, 'x'), std::string(220, 'x')},
      {"the cut counts collapsed text",
       std::string(100, 'x') + std::string(500, ' ') + std::string(200, 'y'),
       std::string(100, 'x') + " " + std::string(119, 'y')},
      {"invalid bytes come out as U+FFFD", "a\xFFz", "a\xEF\xBF\xBDz"},
  };
  // The trace names the failing row, as all rows share one expectation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_body_preview(c.text), c.preview);
  }
}

TEST(MakeHtmlPreview, ReadsCharacterReferencesAsTextNeverAsMarkup) {
  struct Case {
    std::string name;
    std::string html;
    std::string preview;
  };
  const std::string e_acute = "\xC3\xA9";
  std::vector<Case> cases = {
      {"what the editor escapes", "<p>a &lt; b &amp;&amp; c &gt; d</p>", "a < b && c > d"},
      {"a decoded < opens no tag", "<p>&lt;b&gt;negrito&lt;/b&gt; fim</p>", "<b>negrito</b> fim"},
      {"quotes", "&quot;sim&quot; &#39;n&#x00E3;o&#39; &apos;", "\"sim\" 'n\xC3\xA3o' '"},
      {"&nbsp; is white space", "a&nbsp;&nbsp;b&nbsp;", "a b"},
      {"numeric references", "&#233;&#xE9;&#XE9;&#128232;",
       e_acute + e_acute + e_acute + "\xF0\x9F\x93\xA8"},
      {"unknown, unterminated and invalid stay", "&copy; &amp &#0; &#xD800; &#x110000; &#; &",
       "&copy; &amp &#0; &#xD800; &#x110000; &#; &"},
      {"tags still drop", "<div>x</div><br><p>y", "x y"},
      {"the cut counts decoded text", std::string(219, 'a') + "&lt;&lt;",
       std::string(219, 'a') + "<"},
      {"the cut falls before a decoded character it would split", std::string(219, 'a') + "&#233;",
       std::string(219, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_html_preview(c.html), c.preview);
  }
}

TEST(MakeHtmlPreview, CutsAtCharactersWhenAskedTo) {
  const std::string e_acute = "\xC3\xA9";
  std::string html;
  // 300 characters of two bytes each go past the limit in either unit.
  for (int i = 0; i < 300; ++i)
    html += "&#233;";
  std::string expected;
  for (int i = 0; i < 220; ++i)
    expected += e_acute;
  // 220 characters are kept here, which is 440 bytes.
  EXPECT_EQ(make_html_preview(html, PreviewCut::characters), expected);
  // Counted in bytes, the same input keeps 110 characters; 220 is even, so the substr splits none
  // of them.
  EXPECT_EQ(make_html_preview(html), expected.substr(0, 220));
  EXPECT_EQ(make_html_preview("<p>um &lt; dois</p>", PreviewCut::characters), "um < dois");
}

} // namespace
} // namespace kalvo::mime
