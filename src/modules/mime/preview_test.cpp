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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_body_preview(c.text), c.preview);
  }
}

} // namespace
} // namespace kalvo::mime
