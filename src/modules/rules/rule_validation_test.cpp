/*
 * Pins down what normalisation does to a rule list and which message validation returns for a
 * faulty one. Small builders give a rule that is already canonical, and the table cases alter
 * copies of it, so a case spells out little more than what differs. Normalisation tables compare
 * whole rules, which also catches changes to fields a case does not mention; validation cases
 * compare exact message texts. The last test chains both steps, normalising first.
 */
#include "modules/rules/rule_validation.h"

#include <functional>

#include <gtest/gtest.h>

namespace kalvo::rules {
namespace {

using records::MailAccount;
using records::MailRule;
using records::RuleAction;
using records::RuleCondition;

// Repeated here because the constants of the implementation sit in an unnamed namespace; changing
// a text there makes these comparisons fail.
constexpr const char* kAccountLost = "Selecione novamente a conta desta regra migrada.";
constexpr const char* kDestinationLost = "Selecione novamente a pasta de destino";

// What matters to the tests is that this account does not count as Google OAuth, so any non-blank
// folder id can become a remote id.
MailAccount imap_account(std::string id) {
  MailAccount account;
  account.id = std::move(id);
  account.provider = "manual";
  return account;
}

// The "oauth" method brings the Gmail label check into play: with "password" instead, the same
// account accepts "inbox" as a destination.
MailAccount google_account(std::string id) {
  MailAccount account;
  account.id = std::move(id);
  account.provider = "google";
  account.auth.method = "oauth";
  return account;
}

RuleAction make_action(std::string id, std::int32_t order, std::string type) {
  RuleAction a;
  a.id = std::move(id);
  a.order = order;
  a.actionType = std::move(type);
  return a;
}

// Id "act" and order 0 are what a lone action keeps after normalisation, so expected rules can use
// this builder too. Without a remote id the destination is still to be resolved.
RuleAction move_to(std::optional<std::string> folder_id,
                   std::optional<std::string> remote_id = std::nullopt) {
  RuleAction a = make_action("act", 0, "moveToFolder");
  a.targetFolderId = std::move(folder_id);
  a.targetRemoteId = std::move(remote_id);
  return a;
}

// A rule that normalisation leaves as it is when its account exists.
MailRule rule(std::string id, std::string account_id = "acc-1") {
  MailRule r;
  r.id = std::move(id);
  r.accountId = std::move(account_id);
  r.name = "Regra " + r.id;
  r.matchMode = "all";
  RuleCondition c;
  // The operator keeps its default, which must be non-blank for the valid cases of the validation
  // test to pass.
  c.field = "from";
  c.value = "a@x.com";
  r.conditions = {c};
  r.actions = {make_action("act", 0, "markRead")};
  return r;
}

// Takes the rule by value, so a table entry can alter a freshly built rule within a single
// expression.
MailRule with(MailRule r, const std::function<void(MailRule&)>& change) {
  change(r);
  return r;
}

common::UuidSource counting_ids() {
  // The counter sits behind a shared pointer so that copies of the source continue one sequence
  // and the lambda's const call operator can still advance it. The first id is "uuid-1".
  auto next = std::make_shared<int>(0);
  return [next] { return "uuid-" + std::to_string(++*next); };
}

std::vector<std::string> ids_of(const std::vector<MailRule>& rules) {
  std::vector<std::string> ids;
  for (const auto& r : rules)
    ids.push_back(r.id);
  return ids;
}

TEST(NormalizeMailRules, SortsAndRenumbersRulesStably) {
  const auto ordered = [](std::string id, std::int32_t order) {
    return with(rule(std::move(id)), [&](MailRule& r) { r.order = order; });
  };
  const auto out =
      normalize_mail_rules({ordered("b", 5), ordered("c", -1), ordered("a", 5), ordered("ab", 7),
                            ordered("a", 7), ordered("\xc3\xa9", 7), ordered("z", 7)},
                           {imap_account("acc-1")}, counting_ids());
  // At order 5 the ids decide, so "b", "a" becomes "a", "b". At 7 the result is "a", "ab", "z" and
  // then the bytes C3 A9: a prefix goes first, and bytes compare as unsigned. Signed comparison
  // would put C3 A9 ahead of "a". The orders -1, 5 and 7 are then replaced by the positions 0 to
  // 6.
  EXPECT_EQ(ids_of(out), (std::vector<std::string>{"c", "a", "b", "a", "ab", "z", "\xc3\xa9"}));
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i].order, static_cast<std::int32_t>(i));
}

struct NormalizeCase {
  const char* name;
  std::vector<MailAccount> accounts;
  MailRule in;
  MailRule out;
};

void run_normalize_cases(const std::vector<NormalizeCase>& cases) {
  for (const auto& c : cases) {
    // A fresh id source restarts the numbering at "uuid-1", so no case depends on the ones before
    // it.
    const auto out = normalize_mail_rules({c.in}, c.accounts, counting_ids());
    // Guards the read of `out[0]`. A failed ASSERT returns from this helper, so the remaining
    // cases of the table are skipped.
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0], c.out) << c.name;
  }
}

TEST(NormalizeMailRules, RevisionMatchModeAndAccount) {
  const std::vector<MailAccount> one = {imap_account("acc-1")};
  const std::vector<MailAccount> two = {imap_account("acc-1"), imap_account("acc-2")};
  const auto set_mode = [](std::string mode) {
    return [mode](MailRule& r) { r.matchMode = mode; };
  };
  // The unmatched account id itself stays in the rule; these two fields are what changes.
  const auto lost_account = [](MailRule& r) {
    r.enabled = false;
    r.lastError = kAccountLost;
  };
  // `rule("r")` is the expected value wherever the input is mended to revision 1, mode "all" or
  // account "acc-1". The match mode is not trimmed, so " any" turns into "all" although "ANY"
  // turns into "any". Adopting the only account leaves `enabled` and `lastError` alone, which is
  // why "antigo" survives.
  run_normalize_cases({
      {"canonical rule unchanged", one, rule("r"), rule("r")},
      {"revision 0 becomes 1", one, with(rule("r"), [](MailRule& r) { r.revision = 0; }),
       rule("r")},
      {"revision 7 stays", one, with(rule("r"), [](MailRule& r) { r.revision = 7; }),
       with(rule("r"), [](MailRule& r) { r.revision = 7; })},
      {"any stays", one, with(rule("r"), set_mode("any")), with(rule("r"), set_mode("any"))},
      {"ANY keeps its meaning", one, with(rule("r"), set_mode("ANY")),
       with(rule("r"), set_mode("any"))},
      {"Any keeps its meaning", one, with(rule("r"), set_mode("Any")),
       with(rule("r"), set_mode("any"))},
      {"empty mode", one, with(rule("r"), set_mode("")), rule("r")},
      {"other word", one, with(rule("r"), set_mode("qualquer")), rule("r")},
      {"any with a space", one, with(rule("r"), set_mode(" any")), rule("r")},
      {"the only account adopted for an empty id", one, rule("r", ""), rule("r")},
      {"the only account adopted for a deleted one", one,
       with(rule("r", "gone"), [](MailRule& r) { r.lastError = "antigo"; }),
       with(rule("r"), [](MailRule& r) { r.lastError = "antigo"; })},
      {"adoption does not enable", one,
       with(rule("r", "gone"), [](MailRule& r) { r.enabled = false; }),
       with(rule("r"), [](MailRule& r) { r.enabled = false; })},
      {"two accounts and none matching", two, rule("r", "gone"),
       with(rule("r", "gone"), lost_account)},
      {"account ids compared exactly", two, rule("r", "ACC-1"),
       with(rule("r", "ACC-1"), lost_account)},
      {"no accounts at all", {}, rule("r"), with(rule("r"), lost_account)},
      {"the destination message replaces the account message", two,
       with(rule("r", "gone"), [](MailRule& r) { r.actions = {move_to("inbox")}; }),
       with(rule("r", "gone"),
            [](MailRule& r) {
              // With no account known, "inbox" cannot become a remote id, so the action stays as
              // given. Destinations are settled after the account, hence the later message is the
              // one left.
              r.actions = {move_to("inbox")};
              r.enabled = false;
              r.lastError = kDestinationLost;
            })},
      {"a verified destination needs no account", two,
       with(rule("r", "gone"), [](MailRule& r) { r.actions = {move_to("x", "INBOX")}; }),
       with(rule("r", "gone"),
            [&](MailRule& r) {
              // A remote id that is already present is accepted without an account and overwrites
              // the folder id "x". The rule is disabled for its account alone.
              r.actions = {move_to("INBOX", "INBOX")};
              lost_account(r);
            })},
      {"a rule in order keeps a stale error", one,
       with(rule("r"), [](MailRule& r) { r.lastError = "erro"; }),
       with(rule("r"), [](MailRule& r) { r.lastError = "erro"; })},
  });
}

TEST(NormalizeMailRules, ActionsAreSortedNumberedAndGivenIds) {
  MailRule in = rule("r");
  // Three actions share order 4, so their ids decide. The id made of a space and U+00A0 counts as
  // blank without being empty, and its leading space sorts it before "a" and "b".
  in.actions = {make_action("b", 4, "markRead"), make_action(" \u00a0", 4, "forward"),
                make_action("a", 4, "markImportant"), make_action("", -2, "trash"),
                make_action("keep", 9, "applyCategory")};
  MailRule out = rule("r");
  // Ids are handed out after sorting: the action at -2 gets "uuid-1" and the blank one at 4 gets
  // "uuid-2". Filled in before sorting, that id would have landed after "b". Orders become the
  // positions 0 to 4.
  out.actions = {make_action("uuid-1", 0, "trash"), make_action("uuid-2", 1, "forward"),
                 make_action("a", 2, "markImportant"), make_action("b", 3, "markRead"),
                 make_action("keep", 4, "applyCategory")};
  run_normalize_cases({{"actions", {imap_account("acc-1")}, in, out}});

  // Without a source the ids are random version 4 UUIDs.
  const auto random = normalize_mail_rules({in}, {imap_account("acc-1")});
  // In the 36-character text form the version digit is at index 14, after 8 digits, a hyphen, 4
  // digits and another hyphen.
  const std::string& id = random[0].actions[0].id;
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, random[0].actions[1].id);
}

TEST(NormalizeMailRules, ResolvesFolderDestinations) {
  const std::vector<MailAccount> imap = {imap_account("acc-1")};
  const std::vector<MailAccount> google = {google_account("acc-1")};
  MailAccount password = google_account("acc-1");
  password.auth.method = "password";
  const std::vector<MailAccount> google_password = {password};
  const auto acting = [](RuleAction a) {
    return with(rule("r"), [a](MailRule& r) { r.actions = {a}; });
  };
  // The expected outcome of a lost destination: the given action, with the rule disabled and the
  // message set.
  const auto waiting = [](RuleAction a) {
    return with(rule("r"), [a](MailRule& r) {
      r.actions = {a};
      r.enabled = false;
      r.lastError = kDestinationLost;
    });
  };
  RuleAction copy = move_to("Arquivo");
  copy.actionType = "copyToFolder";
  RuleAction copied = move_to("Arquivo", "Arquivo");
  copied.actionType = "copyToFolder";
  // Action types are compared exactly. Under "moveToFolder" this blank folder id would disable the
  // rule; with a capital M the action is passed over.
  RuleAction capital = move_to(" ");
  capital.actionType = "MoveToFolder";
  // A forward action is not a folder action, so " x " is neither trimmed nor copied to the remote
  // id.
  RuleAction forward = make_action("act", 0, "forward");
  forward.forwardTo = "b@y.com";
  forward.targetFolderId = " x ";
  RuleAction named = move_to(" Projetos/2024 ");
  named.targetFolderName = "Projetos";
  named.targetFolderPath = " caminho ";
  RuleAction named_out = move_to("Projetos/2024", "Projetos/2024");
  named_out.targetFolderName = "Projetos";
  named_out.targetFolderPath = " caminho ";
  // A usable remote id wins, as with "velho" and " Label_9 ", where just the folder id takes the
  // trimmed text. A remote id of two spaces is removed, and "Arquivo" is not used in its place,
  // because the folder id is read only when the remote id is absent. For the Google OAuth account
  // the bare prefix "Label_" is enough, while "inbox" and "Projetos" leave the rule waiting.
  run_normalize_cases({
      {"IMAP folder name trimmed into both ids", imap, acting(named), acting(named_out)},
      {"IMAP lower-case inbox", imap, acting(move_to("inbox")), acting(move_to("inbox", "inbox"))},
      {"copyToFolder is a folder action", imap, acting(copy), acting(copied)},
      {"no destination at all", imap, acting(move_to(std::nullopt)),
       waiting(move_to(std::nullopt))},
      {"blank folder id", imap, acting(move_to("\u2003")), waiting(move_to("\u2003"))},
      {"blank remote id is dropped", imap, acting(move_to("Arquivo", "  ")),
       waiting(move_to("Arquivo"))},
      {"remote id keeps its spaces", imap, acting(move_to("velho", " Label_9 ")),
       acting(move_to("Label_9", " Label_9 "))},
      {"Gmail INBOX", google, acting(move_to("INBOX")), acting(move_to("INBOX", "INBOX"))},
      {"Gmail label id", google, acting(move_to(" Label_123 ")),
       acting(move_to("Label_123", "Label_123"))},
      {"Gmail bare Label_", google, acting(move_to("Label_")), acting(move_to("Label_", "Label_"))},
      {"Gmail archive", google, acting(move_to("archive")), acting(move_to("archive", "archive"))},
      {"Gmail lower-case inbox is no label", google, acting(move_to("inbox")),
       waiting(move_to("inbox"))},
      {"Gmail folder name is no label", google, acting(move_to("Projetos")),
       waiting(move_to("Projetos"))},
      {"Google account with a password is served over IMAP", google_password,
       acting(move_to("inbox")), acting(move_to("inbox", "inbox"))},
      {"Gmail verified remote id kept", google, acting(move_to("inbox", "INBOX")),
       acting(move_to("INBOX", "INBOX"))},
      {"MoveToFolder is no folder action", imap, acting(capital), acting(capital)},
      {"other actions keep their targets", imap, acting(forward), acting(forward)},
  });

  // One unresolved destination among several disables the rule; the others are still resolved.
  MailRule two = rule("r");
  two.actions = {move_to("A"), move_to("")};
  // `move_to` gives both actions the same id and order; a separate id and order 1 keep this action
  // second after sorting, as the indexes below expect.
  two.actions[1].id = "act2";
  two.actions[1].order = 1;
  const auto out = normalize_mail_rules({two}, imap, counting_ids());
  EXPECT_EQ(out[0].actions[0].targetRemoteId, "A");
  EXPECT_EQ(out[0].actions[1].targetRemoteId, std::nullopt);
  EXPECT_FALSE(out[0].enabled);
  EXPECT_EQ(out[0].lastError, kDestinationLost);
}

TEST(NormalizeMailRules, LeavesOtherFieldsAlone) {
  MailRule in = rule("r");
  // The blank name and the blank condition would each fail validation, but normalisation passes
  // them through, so the output must equal the input.
  in.exceptions = {RuleCondition{"", "", ""}};
  in.conditions.push_back(RuleCondition{" ", "", ""});
  in.stopProcessing = true;
  in.lastRunAt = "2024-01-02T03:04:05+00:00";
  in.processedCount = 12;
  in.name = " ";
  const auto out = normalize_mail_rules({in}, {imap_account("acc-1")}, counting_ids());
  EXPECT_EQ(out[0], in);
  EXPECT_TRUE(normalize_mail_rules({}, {}).empty());
}

TEST(ValidateMailRules, ReportsTheFirstFault) {
  const std::vector<MailAccount> accounts = {imap_account("acc-1"), google_account("acc-2")};
  const auto acting = [](std::vector<RuleAction> actions) {
    return with(rule("r"), [actions](MailRule& r) {
      r.name = "Minha regra";
      r.actions = actions;
    });
  };
  const auto disabled = [](MailRule r) {
    r.enabled = false;
    return r;
  };
  // The faulty condition is appended after a valid one, so the check has to go past the first
  // condition to find it.
  const auto blank_condition = [](std::string field, std::string op, std::string value) {
    return with(rule("r"), [=](MailRule& r) {
      r.name = "Minha regra";
      r.conditions.push_back(RuleCondition{field, op, value});
    });
  };
  RuleAction forward = make_action("f", 0, "forward");
  RuleAction category = make_action("c", 0, "applyCategory");
  category.category = " ";
  // Enough for an enabled rule, since validation looks at the remote id and not at the folder id
  // "x".
  RuleAction moved = move_to("x", "Label_1");
  RuleAction unverified = move_to("Projetos");
  RuleAction capital = move_to(std::nullopt);
  capital.actionType = "MoveToFolder";
  RuleAction copy = move_to(std::nullopt);
  copy.actionType = "copyToFolder";

  struct Case {
    const char* name;
    std::vector<MailRule> rules;
    std::vector<MailAccount> accounts;
    std::string error; // empty: valid
  };
  // Cases with several faults fix the order of the tests. A rule is tested in full before the next
  // id is looked at, so the blank name of the first "a" is reported rather than the repeated id.
  // An earlier action's missing recipient likewise comes before a later action's blank type. The
  // disabled cases show that switching a rule off excuses a missing folder, but not a missing
  // recipient or category.
  const std::vector<Case> cases = {
      {"empty list", {}, {}, ""},
      {"valid rules", {rule("a"), rule("b", "acc-2"), acting({moved})}, accounts, ""},
      {"duplicate ids",
       {rule("a"), rule("b"), rule("a")},
       accounts,
       "Existem regras duplicadas com o mesmo identificador."},
      {"ids compared exactly", {rule("a"), rule("A"), rule("a ")}, accounts, ""},
      {"earlier fault before a later duplicate",
       {with(rule("a"), [](MailRule& r) { r.name = ""; }), rule("a")},
       accounts,
       "Informe o nome de todas as regras."},
      {"blank name",
       {with(rule("a"), [](MailRule& r) { r.name = " \u00a0\t"; })},
       accounts,
       "Informe o nome de todas as regras."},
      {"missing account, name untrimmed",
       {with(rule("a", "gone"), [](MailRule& r) { r.name = " Spam "; })},
       accounts,
       "A conta da regra \" Spam \" não existe."},
      {"no accounts at all",
       {rule("a"), rule("b")},
       {},
       "A conta da regra \"Regra a\" não existe."},
      {"no conditions",
       {with(rule("a"), [](MailRule& r) { r.conditions.clear(); })},
       accounts,
       "Adicione pelo menos uma condição à regra \"Regra a\"."},
      {"no actions",
       {with(rule("a"), [](MailRule& r) { r.actions.clear(); })},
       accounts,
       "Adicione pelo menos uma ação à regra \"Regra a\"."},
      {"conditions before actions",
       {with(rule("a"),
             [](MailRule& r) {
               // Two tests would now fail; the conditions message is returned because that test
               // runs first.
               r.conditions.clear();
               r.actions.clear();
             })},
       accounts,
       "Adicione pelo menos uma condição à regra \"Regra a\"."},
      {"blank field",
       {blank_condition("\u3000", "is", "x")},
       accounts,
       "Complete todas as condições da regra \"Minha regra\"."},
      {"blank operator",
       {blank_condition("subject", "", "x")},
       accounts,
       "Complete todas as condições da regra \"Minha regra\"."},
      {"blank value",
       {blank_condition("subject", "is", " ")},
       accounts,
       "Complete todas as condições da regra \"Minha regra\"."},
      {"exceptions are not checked",
       {with(rule("a"),
             [](MailRule& r) {
               r.exceptions = {RuleCondition{"", "", ""}};
             })},
       accounts,
       ""},
      {"blank action type",
       {acting({make_action("x", 0, " ")})},
       accounts,
       "Complete todas as ações da regra \"Minha regra\"."},
      {"enabled move without remote id",
       {acting({unverified})},
       accounts,
       "Selecione novamente a pasta de destino da regra \"Minha regra\"."},
      {"enabled copy without remote id",
       {acting({copy})},
       accounts,
       "Selecione novamente a pasta de destino da regra \"Minha regra\"."},
      {"blank remote id",
       {acting({move_to("x", " ")})},
       accounts,
       "Selecione novamente a pasta de destino da regra \"Minha regra\"."},
      {"disabled move waits for its destination", {disabled(acting({unverified}))}, accounts, ""},
      {"MoveToFolder is no folder action", {acting({capital})}, accounts, ""},
      {"forward without recipient",
       {acting({forward})},
       accounts,
       "Informe o destinatário do encaminhamento da regra \"Minha regra\"."},
      {"disabled forward without recipient",
       {disabled(acting({forward}))},
       accounts,
       "Informe o destinatário do encaminhamento da regra \"Minha regra\"."},
      {"category blank",
       {disabled(acting({category}))},
       accounts,
       "Informe a categoria da regra \"Minha regra\"."},
      {"actions checked in list order",
       {acting({forward, unverified})},
       accounts,
       "Informe o destinatário do encaminhamento da regra \"Minha regra\"."},
      {"a later action's blank type",
       {acting({move_to("x", "y"), make_action("z", 1, ""), forward})},
       accounts,
       "Complete todas as ações da regra \"Minha regra\"."},
      {"all tests of one action before the next action",
       {acting({forward, make_action("z", 1, "")})},
       accounts,
       "Informe o destinatário do encaminhamento da regra \"Minha regra\"."},
      {"an enabled move with only a remote id",
       {acting({move_to(std::nullopt, "Label_1")})},
       accounts,
       ""},
      {"other action types pass", {acting({make_action("x", 0, "somethingNew")})}, accounts, ""},
  };
  for (const auto& c : cases) {
    const auto result = validate_mail_rules(c.rules, c.accounts);
    // The streamed text is evaluated only when EXPECT_TRUE fails, so `error()` is not read from a
    // successful result. In the other branch "(ok)" takes the place of the error when a fault was
    // expected but none was found.
    if (c.error.empty())
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error();
    else
      EXPECT_EQ(result.ok() ? std::string("(ok)") : result.error(), c.error) << c.name;
  }
}

TEST(NormalizeThenValidate, ADisabledRuleWaitingForItsFolderCanBeStored) {
  // The empty account id is replaced by the only account, "acc-g". That account uses Google OAuth,
  // so "inbox" is not taken as a label, and the rule comes out disabled without a remote id, a
  // state validation accepts.
  MailRule in = rule("r", "");
  in.actions = {move_to("inbox")};
  const std::vector<MailAccount> accounts = {google_account("acc-g")};
  const auto out = normalize_mail_rules({in}, accounts, counting_ids());
  EXPECT_EQ(out[0].accountId, "acc-g");
  EXPECT_FALSE(out[0].enabled);
  EXPECT_TRUE(validate_mail_rules(out, accounts).ok());
  // The input itself already fails on its empty account id, before its folder action is looked at.
  EXPECT_FALSE(validate_mail_rules({in}, accounts).ok());
}

} // namespace
} // namespace kalvo::rules
