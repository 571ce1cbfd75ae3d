/*
 * Runs decide_navigation over a table of addresses, each with a kind of navigation and whether the
 * user acted, and compares the verdicts. A load is allowed by its address alone, with or without a
 * gesture. What is not allowed goes to the desktop only when a gesture comes with an http, https
 * or mailto address, and is refused otherwise.
 */
#include "platform/navigation_policy.h"

#include <gtest/gtest.h>

namespace kalvo::platform {
namespace {

TEST(NavigationPolicy, KeepsThePageOnItsOwnOrigin) {
  using enum NavigationVerdict;
  struct Case {
    const char* name;
    const char* uri;
    NavigationKind kind;
    bool gesture;
    NavigationVerdict verdict;
  };
  const auto load = NavigationKind::load;
  // A new window is never allowed in the view: even the page's own address is refused, because
  // only a load reaches the origin check.
  const auto new_window = NavigationKind::new_window;
  const Case cases[] = {
      {"own page", "kalvo://localhost/index.html", load, false, allow},
      {"own origin root", "kalvo://localhost", load, false, allow},
      {"own origin with query", "kalvo://localhost?x=1", load, false, allow},
      {"own origin with fragment", "kalvo://localhost#inbox", load, true, allow},
      {"inline frame document", "about:srcdoc", load, false, allow},
      {"blank frame", "about:blank", load, false, allow},
      {"own blob", "blob:kalvo://localhost/1b4e28ba-2fa1", load, true, allow},
      {"other host on our scheme", "kalvo://localhost.example/", load, true, refuse},
      {"user info trick", "kalvo://localhost@example.com/", load, true, refuse},
      {"port on our host", "kalvo://localhost:8080/", load, false, refuse},
      {"other blob", "blob:https://example.com/1b4e", load, false, refuse},
      {"script sends the page away", "https://example.com/", load, false, refuse},
      {"clicked web link", "https://example.com/a?b=c", load, true, open_external},
      {"clicked plain http link", "http://example.com/", load, true, open_external},
      {"clicked mail link", "mailto:ana@example.com", load, true, open_external},
      {"upper-case scheme", "HTTPS://example.com/", load, true, open_external},
      {"dropped file", "file:///home/ana/nota.pdf", load, true, refuse},
      {"data document", "data:text/html,<script>1</script>", load, true, refuse},
      {"script scheme", "javascript:alert(1)", load, true, refuse},
      {"other custom scheme", "ftp://example.com/", load, true, refuse},
      {"empty address", "", load, true, refuse},
      {"new window on our origin", "kalvo://localhost/index.html", new_window, true, refuse},
      {"popup without click", "https://example.com/", new_window, false, refuse},
      {"target blank link", "https://example.com/", new_window, true, open_external},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.uri, c.kind, c.gesture), c.verdict) << c.name;
}

} // namespace
} // namespace kalvo::platform
