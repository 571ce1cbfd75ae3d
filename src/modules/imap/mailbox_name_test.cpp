/*
 * Checks both mailbox name converters: valid names must match in both directions, names that
 * cannot be sent must fail with invalid_input, and malformed wire names must decode to nothing.
 */
#include "modules/imap/mailbox_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvo::imap {
namespace {

TEST(MailboxName, EncodesToModifiedUtf7AndDecodesBack) {
  struct Case {
    std::string name;
    std::string utf8;
    std::string wire;
  };
  // The wire form is compared as well as the way back, so an encoder and decoder that share a
  // mistake still fail.
  const std::vector<Case> cases = {
      {"plain ASCII", "INBOX/Clientes 2024", "INBOX/Clientes 2024"},
      {"ampersand", "P&D", "P&-D"},
      {"only an ampersand", "&", "&-"},
      {"accented first letter", "Ágora", "&AME-gora"},
      {"letter inside a word", "Entwürfe", "Entw&APw-rfe"},
      {"RFC 3501 example", "~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"character outside the BMP", "Caixa 😀", "Caixa &2D3eAA-"},
      {"control character", "a\tb", "a&AAk-b"},
      {"run ending the name", "Ações", "A&AOcA9Q-es"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wire = encode_mailbox_name(c.utf8);
    ASSERT_TRUE(wire.ok()) << wire.error();
    EXPECT_EQ(*wire, c.wire);
    EXPECT_EQ(decode_mailbox_name(c.wire), c.utf8);
  }
}

TEST(MailboxName, RefusesNamesThatCannotBeSent) {
  // The length 3 keeps the NUL inside the string. In the last name C3 opens a two-byte character
  // that 28 cannot complete.
  for (const std::string& name : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3),
                                  std::string("\xC3\x28")}) {
    auto wire = encode_mailbox_name(name);
    ASSERT_FALSE(wire.ok());
    EXPECT_EQ(wire.error_kind(), ErrorKind::invalid_input);
  }
}

TEST(MailboxName, MalformedWireNamesDecodeToNothing) {
  struct Case {
    std::string name;
    std::string wire;
  };
  // "&AM-" carries 12 bits, short of one unit; "&2D0-" is D83D with no partner, and "&3gA-" is
  // DE00 with none before it.
  const std::vector<Case> cases = {
      {"unterminated run", "&AME"},     {"character outside the alphabet", "&A*E-"},
      {"half a UTF-16 unit", "&AM-"},   {"non-zero padding bits", "&AMF-"},
      {"lone high surrogate", "&2D0-"}, {"lone low surrogate", "&3gA-"},
      {"8-bit byte", "\xC3\x81gora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_mailbox_name(c.wire), std::nullopt);
  }
}

} // namespace
} // namespace kalvo::imap
