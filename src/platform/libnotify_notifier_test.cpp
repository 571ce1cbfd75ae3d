/*
 * Checks notification_body through a table of texts with and without markup; it is a plain string
 * function, so no notification server or main loop is needed.
 */
#include "platform/libnotify_notifier.h"

#include <gtest/gtest.h>

namespace kalvo::platform {
namespace {

TEST(NotificationBody, EscapesOnlyForAServerThatReadsMarkup) {
  struct Case {
    const char* name;
    std::string_view first_line;
    std::string_view second_line;
    bool markup;
    std::string_view body;
  };
  // Every & is replaced, even one that already starts an entity: "&amp;" becomes "&amp;amp;". An
  // empty second line still leaves the line break.
  const Case cases[] = {
      {"plain server keeps every character", "<b>Oi</b> & 'tchau'", "a > b", false,
       "<b>Oi</b> & 'tchau'\na > b"},
      {"markup server gets entities", "<b>Oi</b> & 'tchau'", "a > b", true,
       "&lt;b&gt;Oi&lt;/b&gt; &amp; 'tchau'\na &gt; b"},
      {"an entity is escaped again, not kept", "&amp;", "&lt;", true, "&amp;amp;\n&amp;lt;"},
      {"quotes and accents stay", "\"ção\"", "", true, "\"ção\"\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notification_body(c.first_line, c.second_line, c.markup), c.body) << c.name;
}

} // namespace
} // namespace kalvo::platform
