/*
 * Pins the encoding, parsing and loopback rules to tables of inputs and exact results. The two
 * encoding tables include the points where the encoders differ: the space, "*" and "~". The
 * loopback table goes through is_https_or_loopback_http, so it exercises the parser and the host
 * check together.
 */
#include "modules/net/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::net {
namespace {

TEST(PercentEncode, KeepsOnlyTheUnreservedCharacters) {
  struct Case {
    std::string name;
    std::string text;
    std::string encoded;
  };
  // The control bytes are built with a length of 3, since a plain literal would end at its null
  // byte and "%00" would go untested. In UTF-8 "ç" is C3 A7 and "ã" is C3 A3, so "ção" gives four
  // escapes and a plain "o".
  const std::vector<Case> cases = {
      {"unreserved kept", "AZaz09-._~", "AZaz09-._~"},
      {"space", "a b", "a%20b"},
      {"path and query delimiters", "/?#&=+", "%2F%3F%23%26%3D%2B"},
      {"percent itself", "100%", "100%25"},
      {"UTF-8 bytes in upper-case hex", "ção", "%C3%A7%C3%A3o"},
      {"control bytes", std::string("\r\n\0", 3), "%0D%0A%00"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_encode(c.text), c.encoded);
  }
}

TEST(FormUrlencode, FieldsInOrderWithFormEscapes) {
  struct Case {
    std::string name;
    std::vector<FormField> fields;
    std::string encoded;
  };
  // Delimiters inside a name or value are escaped, so the only bare "&" and "=" are those that
  // separate fields. An empty value still keeps its "=".
  const std::vector<Case> cases = {
      {"no fields", {}, ""},
      {"order kept, not sorted", {{"z", "1"}, {"a", "2"}}, "z=1&a=2"},
      {"space as plus", {{"scope", "openid email"}}, "scope=openid+email"},
      {"form keeps * but not ~", {{"k", "*-._~"}}, "k=*-._%7E"},
      {"delimiters inside values", {{"a&b", "c=d+e"}}, "a%26b=c%3Dd%2Be"},
      {"URL value",
       {{"redirect_uri", "http://127.0.0.1:5000/cb"}},
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb"},
      {"UTF-8 and empty value", {{"nome", "João"}, {"vazio", ""}}, "nome=Jo%C3%A3o&vazio="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_urlencode(c.fields), c.encoded);
  }
}

TEST(ParseUrl, GivesTheParts) {
  auto url = parse_url("HTTPS://user:pw@Example.com:8443/a/b?x=1&y=2#frag");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  // The host keeps its case while the scheme does not, so code that compares hosts must ignore
  // case itself.
  EXPECT_EQ(url->host, "Example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1&y=2");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->has_user);
  EXPECT_TRUE(url->has_password);

  auto plain = parse_url("http://[::1]/");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->host, "[::1]");
  // The scheme's default port is not filled in: a missing port stays empty rather than becoming
  // 80.
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(plain->query, std::nullopt);
  EXPECT_EQ(plain->fragment, std::nullopt);
  EXPECT_FALSE(plain->has_user);
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteUrl) {
  // Text without a scheme is refused because the parser is not asked to guess one; 99999 is beyond
  // the largest port, 65535.
  for (const std::string text :
       {"", "no scheme here", "https://", "https://host:99999/", "https://exa mple.com/"}) {
    SCOPED_TRACE(text);
    auto url = parse_url(text);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error_kind(), ErrorKind::invalid_input);
    EXPECT_FALSE(url.error().empty());
  }
}

TEST(LoopbackRule, PlainHttpOnlyToThisMachine) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://oauth2.example.com/token", true},
      {"https://127.0.0.1:4000/token", true},
      {"http://127.0.0.1:4000/token", true},
      {"http://127.8.9.10/", true},
      {"http://localhost:8080/cb", true},
      {"http://LOCALHOST/cb", true},
      {"http://[::1]:9000/", true},
      {"http://oauth2.example.com/token", false},
      {"http://192.168.0.10:4000/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_https_or_loopback_http(c.url), c.allowed);
  }
}

} // namespace
} // namespace kalvo::net
