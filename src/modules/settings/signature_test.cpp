// Signature rendering: the fragment as golden strings, the bounds of every number in one table,
// and the three ways a signature is chosen through a real "config.json".

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/settings/signature.h"
#include "modules/settings/testing/test_support.h"
#include "records/record_writers.h"
#include "tests/support/files.h"

namespace kalvo::settings {
namespace {

// Base record for the cases, which change only the fields they look at. The html holds markup and
// a bare "&" that must come through untouched, while the font family has quotes and outer blanks,
// so that both trimming and attribute escaping show in the result.
records::SignatureConfig signature() {
  records::SignatureConfig s;
  s.id = "sig-1";
  s.accountId = "acc-1";
  s.html = "<b>Ana</b> & equipe";
  s.fontFamily = " \"Open Sans\", serif ";
  s.color = "#333";
  s.size = "16";
  s.logoOffsetX = "0";
  s.logoOffsetY = "0";
  s.bodyOffsetX = "0";
  s.bodyOffsetY = "0";
  return s;
}

TEST(Signature, RenderTheTextBlockAloneWithoutALogo) {
  auto s = signature();
  // A path of blanks counts as no logo: neither the root block nor the logo block is written, and
  // the text block stands alone.
  s.logoPath = "   ";
  EXPECT_EQ(render_signature_html(s),
            "<div data-signature-body=\"true\" style=\"display:inline-block;max-width:100%;"
            "margin-left:0px;margin-top:0px;font-family:&quot;Open Sans&quot;, serif;color:#333;"
            "font-size:16px;line-height:1.4;\"><b>Ana</b> & equipe</div>");
}

TEST(Signature, RenderTheLogoBesideTheTextInARootBlock) {
  auto s = signature();
  // The outer blanks are trimmed and the apostrophe becomes "&#39;" inside the src attribute.
  s.logoPath = " file:///logo's.png ";
  s.logoWidth = "240";
  s.logoHeight = "60";
  s.logoOffsetX = "-5";
  // An explicit plus is accepted and dropped, so "+7" renders as 7px.
  s.logoOffsetY = "+7";
  s.bodyOffsetX = "12";
  s.bodyOffsetY = "3";
  EXPECT_EQ(render_signature_html(s),
            "<div data-signature-root=\"true\" style=\"display:inline-block;max-width:100%;"
            "vertical-align:top;\"><div data-signature-logo=\"true\" style=\"display:inline-block;"
            "max-width:100%;margin-left:-5px;margin-top:7px;\"><img src=\"file:///logo&#39;s.png\" "
            "alt=\"\" width=\"240\" height=\"60\" style=\"display:block;width:240px;height:60px;"
            "max-width:100%;margin-bottom:10px;object-fit:contain;\" /></div>"
            "<div data-signature-body=\"true\" style=\"display:inline-block;max-width:100%;"
            "margin-left:12px;margin-top:3px;font-family:&quot;Open Sans&quot;, serif;"
            "color:#333;font-size:16px;line-height:1.4;\"><b>Ana</b> & equipe</div></div>");
  // A height that is no number loses its attribute altogether and becomes "height:auto" in the
  // style. The searched text therefore has the style directly after the width.
  s.logoHeight = "alto";
  EXPECT_NE(render_signature_html(s).find("width=\"240\" style=\"display:block;width:240px;"
                                          "height:auto;"),
            std::string::npos);
}

TEST(Signature, BoundEveryNumber) {
  struct Case {
    std::string name;
    // A pointer to member lets one loop set a different field in each row.
    std::string records::SignatureConfig::*field;
    std::string value;
    std::string rendered;
  };
  using S = records::SignatureConfig;
  // A number outside its range is clamped, but text that does not parse takes the default. Size
  // "200" becomes 72, while "12px" becomes 14; "70000" also gives 14 rather than 72, since it
  // already fails as a number. A width of "10" is raised to 20, but "-5" gives the default of 180.
  const std::vector<Case> cases = {
      {"size below", &S::size, "5", "font-size:8px;"},
      {"size above", &S::size, "200", "font-size:72px;"},
      {"size with a unit", &S::size, "12px", "font-size:14px;"},
      {"size empty", &S::size, "", "font-size:14px;"},
      {"size with a plus", &S::size, " +20 ", "font-size:20px;"},
      {"size past 16 bits", &S::size, "70000", "font-size:14px;"},
      {"width below", &S::logoWidth, "10", "width=\"20\""},
      {"width negative", &S::logoWidth, "-5", "width=\"180\""},
      {"width above", &S::logoWidth, "5000", "width=\"1200\""},
      {"height below", &S::logoHeight, "1", "height=\"20\""},
      {"offset below", &S::bodyOffsetX, "-1000", "margin-left:-600px;"},
      {"offset with a plus", &S::bodyOffsetX, "+15", "margin-left:15px;"},
      {"offset without digits", &S::bodyOffsetX, "abc", "margin-left:0px;"},
      {"offset past 32 bits", &S::bodyOffsetX, "99999999999", "margin-left:0px;"},
      {"offset with two signs", &S::bodyOffsetX, "+-3", "margin-left:0px;"},
      {"logo offset above", &S::logoOffsetY, "601", "margin-top:600px;\"><img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = signature();
    // Without a logo there is no img tag, and the width, height and logo offset rows would have
    // nothing to match.
    s.logoPath = "logo.png";
    s.*c.field = c.value;
    EXPECT_NE(render_signature_html(s).find(c.rendered), std::string::npos)
        << render_signature_html(s);
  }
  // An "&" is escaped even where it already starts an entity, so escaping the same text twice
  // changes it again.
  EXPECT_EQ(escape_html("&lt;<>\"'"), "&amp;lt;&lt;&gt;&quot;&#39;");
}

class SignatureChoice : public testing::SettingsTest {};

TEST_F(SignatureChoice, UseTheAccountsSignatureElseTheFirstOfItsIdElseNone) {
  records::AppConfig config;
  records::MailAccount account;
  account.id = "acc-1";
  account.signatureId = "sig-2";
  // Its signatureId names no signature in the document, which forces the fallback by account id.
  records::MailAccount stale;
  stale.id = "acc-2";
  stale.signatureId = "deleted";
  config.accounts = {account, stale};
  // This one belongs to "acc-1" too and comes earlier in the list, so getting it for that account
  // would mean the signatureId was ignored.
  auto first = signature();
  auto second = signature();
  second.id = "sig-2";
  second.html = "segunda";
  auto of_acc2 = signature();
  of_acc2.id = "sig-3";
  of_acc2.accountId = "acc-2";
  auto orphan = signature();
  orphan.id = "sig-4";
  orphan.accountId = "no-account";
  config.signatures = {first, second, of_acc2, orphan};
  test_support::write_file(config_path(), records::to_pretty_json(config));

  struct Case {
    std::string account;
    std::optional<std::string> signature_id;
  };
  const std::vector<Case> cases = {
      {"acc-1", "sig-2"},       // the account's signatureId
      {"acc-2", "sig-3"},       // a deleted one falls back to the first of the account id
      {"no-account", "sig-4"},  // a signature of an id no account has
      {"nobody", std::nullopt}, // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    // Having no signature is not an error: the call succeeds, repeats the account id and leaves
    // the html empty.
    auto rendered = render_signature_for_account(context(), c.account);
    ASSERT_TRUE(rendered.ok()) << rendered.error();
    EXPECT_EQ(rendered->accountId, c.account);
    EXPECT_EQ(rendered->signatureId, c.signature_id);
    EXPECT_EQ(rendered->html.empty(), !c.signature_id);
  }
}

} // namespace
} // namespace kalvo::settings
