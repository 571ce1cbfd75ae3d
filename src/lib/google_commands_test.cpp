// The Google sign-in end to end through the command layer: a fake browser that comes back to the
// loopback listener the way a real one does, and a fake Google (token endpoint and Gmail API) in
// the test process.

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/auth/vault.h"
#include "modules/google/pkce.h"
#include "modules/google/query.h"
#include "modules/settings/config_store.h"
#include "records/config_records.h"
#include "records/json/value.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using records::json::parse_value;
using test_support::FakeHttpAnswer;
using test_support::json_answer;

// The fixture sets the fake clock to this second. Every expected expiry derives from it: a token
// answered with "expires_in":3599 expires at 1750003599.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr const char* kProfilePath = "/gmail/v1/users/me/profile";
constexpr const char* kLabelsPath = "/gmail/v1/users/me/labels";

// The secrets of a sign-in: none may reach a reply, an error or a file.
constexpr const char* kCode = "4/0AVG-code+with/slash";
constexpr const char* kAccessToken = "ya29.access-token-1";
constexpr const char* kRefreshToken = "1//refresh-token-1";
constexpr const char* kRequestSecret = "request-client-secret";
constexpr const char* kBuiltinSecret = "built-in-secret";

// Builds the token endpoint's answer. Passing std::nullopt or {} for `refresh` leaves the whole
// "refresh_token" key out instead of writing it empty, which is how the tests get an answer that
// brings an access token only.
std::string token_answer(const char* access = kAccessToken,
                         std::optional<std::string> refresh = kRefreshToken) {
  return fmt::format(R"({{"access_token":"{}","expires_in":3599,{}"scope":)"
                     R"("https://mail.google.com/","token_type":"Bearer"}})",
                     access, refresh ? fmt::format(R"("refresh_token":"{}",)", *refresh) : "");
}

// What the fake browser saw: the address it was sent to and the pages the listener answered.
struct Visit {
  // The browser script writes the two fields below under this lock. Tests may read them without it
  // once serve() has returned, because serve() joins the browser first.
  std::mutex mutex;
  std::string authorization_url;
  // Grows by two with each scripted visit and is not cleared between sign-ins, so a fixed size
  // holds only for the first visit of a test. The address above is overwritten by each visit
  // instead.
  std::vector<std::string> pages;
};

// Public, so a table's cases can arrange the fixture.
class GoogleSignIn : public ::testing::Test {
public:
  // Sets up answers that let a sign-in succeed. A test changes one step by queueing a single
  // answer over these or by registering another one for the same path.
  GoogleSignIn() {
    fakes.clock.set(common::SystemTime{std::chrono::seconds(kNow)});
    fakes.google.on("POST", "/token", json_answer(200, token_answer()));
    fakes.google.on("GET", kProfilePath,
                    json_answer(200, R"({"emailAddress":" Ana@Gmail.com ","messagesTotal":120,)"
                                     R"("threadsTotal":80,"historyId":"7"})"));
    // One of the three labels has an empty id and must not be counted, so the account test expects
    // "labelsCount":2.
    fakes.google.on("GET", kLabelsPath,
                    json_answer(200, R"({"labels":[{"id":"INBOX"},{"id":"SENT"},{"id":""}]})"));
  }

  // "config.json" exists from the start, so a failed command is seen to leave it unchanged.
  void SetUp() override { add_accounts({}); }

  // The port is picked once for the fixture, so repeated sign-ins in one test use the same address
  // and succeed only if the listener before them has let go of it.
  std::string redirect_uri() const {
    return fmt::format("http://127.0.0.1:{}/oauth/google/callback", port);
  }

  // Runs one command to its reply and then waits for the browser. Without the join a test could
  // look at `visit` before the script has recorded its last page.
  CommandReply serve(std::string_view name, const std::string& args) {
    CommandReply reply = testing::serve_command(commands, name, args);
    fakes.browser.join();
    return reply;
  }

  // A browser that asks for the favicon first, as browsers do, and then follows the redirect
  // with the query `make_query` gives for the state it read from the authorization URL.
  void browser_returns(std::function<std::string(const std::string& state)> make_query) {
    // `make_query` is captured by copy because the script runs after this function has returned.
    // `this` is captured too, so the script must have ended before the fixture goes away, which
    // the join in serve() takes care of.
    fakes.browser.set_script([this, make_query](const std::string& url) {
      const auto pairs = google::collect_query_pairs(url.substr(url.find('?') + 1));
      const std::string redirect = google::get_query_param(pairs, "redirect_uri").value_or("");
      const std::string state = google::get_query_param(pairs, "state").value_or("");
      {
        // The lock covers only this assignment and is released before the HTTP requests, so it is
        // not held while the script waits for the listener.
        std::lock_guard lock(visit.mutex);
        visit.authorization_url = url;
      }
      const std::string origin = redirect.substr(0, redirect.find('/', 7));
      for (const std::string& target :
           {origin + "/favicon.ico", redirect + "?" + make_query(state)}) {
        net::HttpRequest request = net::http_get(target);
        // The listener speaks plain HTTP on loopback, which the request has to permit explicitly.
        // The time limit keeps a listener that does not answer from holding up the join in
        // serve().
        request.allow_loopback_http = true;
        request.time_limit = 10s;
        auto page = fakes.http.send(request);
        std::lock_guard lock(visit.mutex);
        // A failed request is recorded as its error in angle brackets, so `pages` still gets one
        // entry per target, in order, and the failure shows up where a test compares the page.
        visit.pages.push_back(page ? page->body : "<" + page.error() + ">");
      }
    });
  }
  // Comes back with the state it was given, which makes the callback acceptable, and with the code
  // percent-encoded. The code is taken and captured by value so it outlives this call.
  void browser_returns_code(std::string code = kCode) {
    browser_returns([code](const std::string& state) {
      return fmt::format("state={}&code={}&scope=https%3A%2F%2Fmail.google.com%2F", state,
                         percent(code));
    });
  }
  // Keeps the characters a URL may carry unescaped and writes the rest as %XX.
  // "4/0AVG-code+with/slash" becomes "4%2F0AVG-code%2Bwith%2Fslash"; a bare '+' could be decoded
  // as a blank, and the token request would then carry another code.
  static std::string percent(const std::string& text) {
    std::string out;
    // The loop variable is unsigned because std::isalnum is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127.
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        out += static_cast<char>(c);
      else
        out += fmt::format("%{:02X}", c);
    }
    return out;
  }

  // Reads a parameter of the last address the browser was sent to. "<absent>" keeps a missing
  // parameter distinct from one that is present but empty.
  std::string authorization_param(std::string_view name) {
    std::lock_guard lock(visit.mutex);
    const auto& url = visit.authorization_url;
    const auto pairs = google::collect_query_pairs(url.substr(url.find('?') + 1));
    return google::get_query_param(pairs, name).value_or("<absent>");
  }

  // A missing entry and any other failed read both come back as nullopt; the error text is
  // dropped.
  std::optional<std::string> stored(const std::string& key) {
    auto text = auth::read_vault_secret(fakes.credentials, key);
    return text ? std::optional(*text) : std::nullopt;
  }

  // Reads the file from disk instead of asking the settings module, so the tests compare what was
  // really saved. On a parse error the test is marked failed and goes on with an empty
  // configuration, since ASSERT macros cannot be used in a function that returns a value.
  records::AppConfig config_file() {
    auto config = records::read_app_config(
        test_support::read_file(fakes.profile.path() / "Kalvo" / "config.json"));
    EXPECT_TRUE(config.ok()) << config.error();
    return config ? *config : records::AppConfig{};
  }

  // Appends to the accounts already saved. The ASSERT ends only this helper when the update fails;
  // the calling test carries on, marked as failed.
  void add_accounts(std::vector<records::MailAccount> accounts) {
    ASSERT_TRUE(settings::update_app_config(fakes.services.settings,
                                            [&](records::AppConfig& config) -> Result<void> {
                                              for (auto& account : accounts)
                                                config.accounts.push_back(account);
                                              return {};
                                            })
                    .ok());
  }

  // Neither a reply nor any file in the data folder carries a secret of the sign-in.
  void expect_no_secret_in(const std::string& text, const std::string& where) {
    std::vector<std::string> secrets = {kCode,          kAccessToken,   kRefreshToken,
                                        kRequestSecret, kBuiltinSecret, "ya29.access-token-2"};
    // The verifier is made during the sign-in and is no constant here, so it is picked out of the
    // forms the fake Google received. The check therefore covers it only when called after the
    // token request.
    for (const auto& request : fakes.google.requests())
      for (const auto& [name, value] : request.form())
        if (name == "code_verifier")
          secrets.push_back(value);
    for (const auto& secret : secrets)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
  }
  void expect_no_secret_in_files() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fakes.profile.path()))
      if (entry.is_regular_file())
        expect_no_secret_in(test_support::read_file(entry.path()), entry.path().string());
  }

  // Must stay declared before `commands`, which is constructed from its services: members are
  // initialised in the order of declaration.
  testing::FakeServices fakes;
  CommandLayer commands{fakes.services};
  int port = test_support::free_port();
  Visit visit;
};

// The blanks around the hint, the secret and the address show that the command trims them. `extra`
// is raw JSON spliced in before the closing braces, so it has to begin with a comma, as in
// ,"displayName":" Ana ".
std::string connect_args(const std::string& redirect, const std::string& extra = "") {
  return fmt::format(R"({{"request":{{"loginHint":" ana@gmail.com ","clientSecret":" {} ",)"
                     R"("redirectUri":" {} "{}}}}})",
                     kRequestSecret, redirect, extra);
}

// The SMTP settings stay at their defaults, with no user name, while IMAP has one. A later sign-in
// can thus be seen to fill the one and keep the other.
records::MailAccount imap_account(std::string id, std::string email) {
  records::MailAccount account;
  account.id = std::move(id);
  account.displayName = "IMAP";
  account.email = std::move(email);
  account.provider = "manual";
  account.enabled = true;
  account.imap = {"imap.example.com", 993, "sslTls", "keep-user"};
  account.auth.secretRef = "account:" + account.id + ":mail-secret";
  return account;
}

TEST_F(GoogleSignIn, ConnectSignsInThroughTheBrowserAndSavesTheAccount) {
  // Has the address that Google will report, apart from letter case, but another provider. The
  // sign-in must not take this account over, although it does match a Google account by address
  // further down.
  add_accounts({imap_account("imap-1", "ana@gmail.com")});
  browser_returns_code();
  const CommandReply reply = serve("connect_google_account", connect_args(redirect_uri()));
  ASSERT_TRUE(reply.ok) << reply.body;

  // The browser went to Google with the request's hint and the listener's address, was answered
  // "ignored" for the favicon and then the success page.
  EXPECT_TRUE(
      visit.authorization_url.starts_with(fakes.google.url("/o/oauth2/v2/auth?client_id=")));
  // The request brings a client secret but no client id. The id falls back to the built-in one,
  // and the token form below pairs it with the request's own secret.
  EXPECT_EQ(authorization_param("client_id"), "built-in-id");
  EXPECT_EQ(authorization_param("redirect_uri"), redirect_uri());
  EXPECT_EQ(authorization_param("login_hint"), "ana@gmail.com");
  ASSERT_EQ(visit.pages.size(), 2u);
  EXPECT_NE(visit.pages[0].find("Rota OAuth ignorada."), std::string::npos);
  EXPECT_NE(visit.pages[1].find("Login concluído. Pode voltar para o Kalvo."), std::string::npos);

  // The code went to the token endpoint with the verifier of the challenge the browser carried.
  const auto requests = fakes.google.requests();
  // One token request and one profile request, in that order. The form fields are then checked by
  // position, so their order is part of what the test holds fixed.
  ASSERT_EQ(requests.size(), 2u);
  const auto form = requests[0].form();
  ASSERT_EQ(form.size(), 6u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"client_id", "built-in-id"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"client_secret", kRequestSecret}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"code", kCode}));
  EXPECT_EQ(form[3].first, "code_verifier");
  // The verifier differs from one sign-in to the next, so it is checked by computing its challenge
  // again and comparing that with the one in the authorization URL.
  EXPECT_EQ(google::pkce_challenge(form[3].second), authorization_param("code_challenge"));
  EXPECT_EQ(form[4], (std::pair<std::string, std::string>{"redirect_uri", redirect_uri()}));
  EXPECT_EQ(requests[1].path, kProfilePath);
  EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + kAccessToken);

  // A new Google account beside the IMAP one of the same address.
  const auto value = parse_value(reply.body);
  ASSERT_TRUE(value.ok());
  // The id is made by the command and cannot be known beforehand, so the expected vault key and
  // the later comparisons are built from the one in the reply.
  const std::string id = value->find("accountId")->as_string();
  const std::string key = "account:" + id + ":google-oauth";
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(value->find("secretRef")->as_string(), key);
  EXPECT_NE(reply.body.find(fmt::format(R"("expiresAt":{},"config":)", kNow + 3599)),
            std::string::npos);
  EXPECT_EQ(value->find("message")->as_string(),
            "Ana@Gmail.com conectada com OAuth Google e PKCE.");
  const auto config = config_file();
  // The configuration in the reply must be the one on disk, so a caller can use it without reading
  // the file again.
  EXPECT_EQ(records::read_app_config_value(*value->find("config"))->accounts, config.accounts);
  ASSERT_EQ(config.accounts.size(), 2u);
  EXPECT_EQ(config.accounts[0], imap_account("imap-1", "ana@gmail.com"));
  const records::MailAccount& added = config.accounts[1];
  EXPECT_EQ(added.id, id);
  // No display name was asked for, so the address serves as one. The second sign-in below passes "
  // Ana " and gets "Ana".
  EXPECT_EQ(added.displayName, "Ana@Gmail.com");
  EXPECT_EQ(added.provider, "google");
  EXPECT_TRUE(added.enabled);
  EXPECT_EQ(added.auth, (records::AuthSettings{"oauth", "Ana@Gmail.com", key, std::nullopt,
                                               std::nullopt, std::nullopt}));
  EXPECT_EQ(added.smtp,
            (records::ServerSettings{"smtp.gmail.com", 465, "sslTls", "Ana@Gmail.com"}));
  EXPECT_EQ(added.folders.size(), 7u);

  // The token record, in its key order.
  EXPECT_EQ(stored(key),
            fmt::format(R"({{"clientId":"built-in-id","clientSecret":"{}","refreshToken":"{}",)"
                        R"("accessToken":"{}","expiresAt":{},"scope":"https://mail.google.com/",)"
                        R"("tokenType":"Bearer"}})",
                        kRequestSecret, kRefreshToken, kAccessToken, kNow + 3599));
  expect_no_secret_in(reply.body, "the reply");
  expect_no_secret_in_files();

  // Signing in again with the address in another letter case updates the same account.
  fakes.google.on("GET", kProfilePath, json_answer(200, R"({"emailAddress":"ana@GMAIL.com"})"));
  browser_returns_code();
  const CommandReply again =
      serve("connect_google_account", connect_args(redirect_uri(), R"(,"displayName":" Ana ")"));
  ASSERT_TRUE(again.ok) << again.body;
  EXPECT_EQ(parse_value(again.body)->find("accountId")->as_string(), id);
  const auto updated = config_file();
  ASSERT_EQ(updated.accounts.size(), 2u);
  EXPECT_EQ(updated.accounts[1].displayName, "Ana");
  // The address is matched without regard to letter case but saved as the profile spells it, so
  // the new spelling replaces the old one.
  EXPECT_EQ(updated.accounts[1].email, "ana@GMAIL.com");
}

TEST_F(GoogleSignIn, CompleteSignsInTheAccountConfigJsonHolds) {
  // Starts from an IMAP account whose address differs from the one the profile reports. Unlike
  // connecting, completing picks the account by the id in the request, so neither provider nor
  // address has to match.
  records::MailAccount existing = imap_account("acc-1", "old@example.com");
  existing.folders = {records::MailFolder{"custom-1", "Projetos", "custom", 3}};
  existing.auth.googleTenant = "tenant";
  add_accounts({existing});
  browser_returns_code();
  const CommandReply reply =
      serve("complete_google_oauth",
            fmt::format(R"({{"request":{{"accountId":"acc-1","accountEmail":" old@example.com ",)"
                        R"("redirectUri":"{}"}}}})",
                        redirect_uri()));
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(authorization_param("login_hint"), "old@example.com");
  const auto value = parse_value(reply.body);
  EXPECT_EQ(value->find("accountId")->as_string(), "acc-1");
  EXPECT_EQ(value->find("secretRef")->as_string(), "account:acc-1:google-oauth");
  EXPECT_EQ(value->find("message")->as_string(),
            "OAuth Google com PKCE conectado e token salvo no chaveiro do sistema.");
  EXPECT_TRUE(stored("account:acc-1:google-oauth").has_value());

  // The profile's address wins; the IMAP user name that was set stays, the blank SMTP one is
  // filled; hosts, tenant and the account's own folders stay, the defaults are merged in.
  const auto config = config_file();
  ASSERT_EQ(config.accounts.size(), 1u);
  const auto& account = config.accounts[0];
  EXPECT_EQ(account.provider, "google");
  EXPECT_EQ(account.email, "Ana@Gmail.com");
  EXPECT_EQ(account.auth,
            (records::AuthSettings{"oauth", "Ana@Gmail.com", "account:acc-1:google-oauth",
                                   std::nullopt, std::nullopt, "tenant"}));
  EXPECT_EQ(account.imap,
            (records::ServerSettings{"imap.example.com", 993, "sslTls", "keep-user"}));
  EXPECT_EQ(account.smtp.username, "Ana@Gmail.com");
  EXPECT_EQ(account.displayName, "IMAP");
  // The account's one folder comes first, followed by the seven defaults that a new Google account
  // gets: 1 + 7 = 8.
  ASSERT_EQ(account.folders.size(), 8u);
  EXPECT_EQ(account.folders[0].id, "custom-1");
  expect_no_secret_in(reply.body, "the reply");
  expect_no_secret_in_files();
}

TEST_F(GoogleSignIn, CompleteChecksItsRequestAndTheAccountAfterTheSignIn) {
  struct Case {
    const char* name;
    const char* account_id;
    const char* email;
    // Whether the request passes the checks made before the browser opens. If so the token record
    // is written, even though the command still ends in an error.
    bool signs_in;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"blank account", " ", "a@b.c", false, "Salve a conta antes de conectar o OAuth Google."},
      {"blank address", "acc-1", "  ", false,
       "Informe o e-mail da conta antes de conectar o Google."},
      {"an account that is not there", "gone", "a@b.c", true,
       "A conta não foi encontrada após o login do Google."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The browser is ready in all three cases, so the refusals of blank values come from the
    // command's own checks and not from a failed sign-in.
    browser_returns_code();
    const CommandReply reply = serve(
        "complete_google_oauth",
        fmt::format(R"({{"request":{{"accountId":"{}","accountEmail":"{}","redirectUri":"{}"}}}})",
                    c.account_id, c.email, redirect_uri()));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error);
    // The record is written before the account is looked up, and stays.
    EXPECT_EQ(stored(fmt::format("account:{}:google-oauth", c.account_id)).has_value(), c.signs_in);
  }
  // Only the third case got as far as the browser; the two blank ones were refused before it.
  EXPECT_EQ(fakes.browser.opened().size(), 1u);
  EXPECT_TRUE(config_file().accounts.empty());
}

TEST_F(GoogleSignIn, AFailedSignInWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(GoogleSignIn&)> arrange;
    std::string error;
  };
  // The cases fail at different stages: opening the browser, the callback, the token exchange, the
  // profile, and the check of the redirect address. They share one fixture and one port, so each
  // must leave nothing behind for the next.
  const std::vector<Case> cases = {
      {"no browser", [](GoogleSignIn& t) { t.fakes.browser.set_script({}); },
       "Não foi possível abrir o navegador: nenhum navegador neste teste"},
      {"the user refuses",
       [](GoogleSignIn& t) {
         // Carries the right state, so the refusal is believed and ends the wait. The next case
         // also sends an error, but with a state of its own making; it is ignored and the listener
         // keeps waiting.
         t.browser_returns(
             [](const std::string& state) { return "error=access_denied&state=" + state; });
       },
       "Google recusou o login: access_denied"},
      {"another program guesses, and only the deadline ends the wait",
       [](GoogleSignIn& t) {
         // Shortened because this case has to sit out the whole wait before it gets its error.
         t.fakes.services.google_sign_in_wait = {1s, 1s};
         t.browser_returns([](const std::string&) { return "error=evil&state=guess"; });
       },
       "Tempo esgotado aguardando login Google no navegador."},
      {"Google refuses the code",
       [](GoogleSignIn& t) {
         t.browser_returns_code();
         // A queued answer is used up by one request, after which the default from the constructor
         // applies again. The token request of this case consumes it, so the next case starts from
         // the normal answer.
         t.fakes.google.queue("POST", "/token", json_answer(400, R"({"error":"invalid_grant"})"));
       },
       "OAuth Google retornou 400: invalid_grant"},
      {"no refresh token",
       [](GoogleSignIn& t) {
         t.browser_returns_code();
         t.fakes.google.queue("POST", "/token",
                              json_answer(200, token_answer(kAccessToken, std::nullopt)));
       },
       "O Google não retornou um refresh token; revogue o acesso e conecte novamente."},
      {"a profile without an address",
       [](GoogleSignIn& t) {
         t.browser_returns_code();
         // An address of blanks counts as none once trimmed, even though the key is present and
         // the status is 200.
         t.fakes.google.queue("GET", kProfilePath, json_answer(200, R"({"emailAddress":"  "})"));
       },
       "O Google não retornou o e-mail da conta."},
      {"the Gmail API switched off",
       [](GoogleSignIn& t) {
         t.browser_returns_code();
         // The expected message is put together from "containerInfo" and "activationUrl" in the
         // details; the general message "off" does not appear in it.
         t.fakes.google.queue(
             "GET", kProfilePath,
             json_answer(403, R"({"error":{"message":"off","details":[{"reason":)"
                              R"("SERVICE_DISABLED","metadata":{"serviceTitle":"Gmail API",)"
                              R"("activationUrl":"U","containerInfo":"42"}}]}})"));
       },
       "Gmail API do projeto 42 esta desativada no Google Cloud. Ative em U, aguarde alguns "
       "minutos e tente novamente."},
      {"a redirect off loopback", [](GoogleSignIn& t) { t.browser_returns_code(); },
       "Redirect URI Google precisa usar loopback local."},
  };
  // Kept so that each round can start from the normal limits. Without the reset in the loop, the
  // cases after the guessing one would run with its one-second limits. The reset comes before
  // arrange(), which may shorten them again.
  const google::CallbackWaitLimits wait = fakes.services.google_sign_in_wait;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.services.google_sign_in_wait = wait;
    c.arrange(*this);
    // Selects by the case's name, so the text here and in the table must stay the same. The
    // conversion to std::string makes this a comparison of characters and not of pointers.
    const std::string redirect = std::string(c.name) == "a redirect off loopback"
                                     ? "http://192.168.0.10:5000/oauth/google/callback"
                                     : redirect_uri();
    const CommandReply reply = serve("connect_google_account", connect_args(redirect));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error);
    expect_no_secret_in(reply.body, "the error");
    // In the profile cases Google has already handed out tokens, so this shows that they are not
    // stored until the account's address is known.
    EXPECT_EQ(fakes.credentials.size(), 0u);
    EXPECT_TRUE(config_file().accounts.empty());
  }
}

TEST_F(GoogleSignIn, GivesUpWhenTheBrowserNeverComesBackAndFreesThePort) {
  // The command layer serves with the services it was handed, as they are now.
  fakes.services.google_sign_in_wait = {1s, 1s};
  // The browser opens successfully and then does nothing, unlike the empty script above, which
  // makes opening it fail at once.
  fakes.browser.set_script([](const std::string&) {});
  // Measured on the real clock, since the fake one stands still during the wait. Five seconds
  // leave a slow machine some room above the one-second limits.
  const auto started = std::chrono::steady_clock::now();
  const CommandReply reply = serve("connect_google_account", connect_args(redirect_uri()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Tempo esgotado aguardando login Google no navegador.");
  EXPECT_TRUE(fakes.google.requests().empty());

  // The same port serves the next sign-in.
  browser_returns_code();
  // The one-second limits still apply here, so this browser has to fetch the favicon and follow
  // the redirect within them.
  const CommandReply next = serve("connect_google_account", connect_args(redirect_uri()));
  EXPECT_TRUE(next.ok) << next.body;
}

TEST_F(GoogleSignIn, TestCallsGmailWithTheStoredTokenAndRefreshesWhenDue) {
  browser_returns_code();
  const CommandReply connected = serve("connect_google_account", connect_args(redirect_uri()));
  ASSERT_TRUE(connected.ok) << connected.body;
  const std::string id = parse_value(connected.body)->find("accountId")->as_string();
  const std::string args = fmt::format(R"({{"accountId":"{}"}})", id);

  const CommandReply tested = serve("test_google_account", args);
  ASSERT_TRUE(tested.ok) << tested.body;
  EXPECT_EQ(tested.body,
            fmt::format(R"({{"accountId":"{}","email":" Ana@Gmail.com ","connected":true,)"
                        R"("ok":true,"detail":"Gmail API conectada.","messagesTotal":120,)"
                        R"("threadsTotal":80,"labelsCount":2,"expiresAt":{}}})",
                        id, kNow + 3599));
  auto requests = fakes.google.requests();
  // Two requests from the sign-in plus the profile and the labels. There is no further token
  // request, because the clock still stands at the moment the token was issued.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].path, kLabelsPath);
  EXPECT_EQ(requests[3].header("Authorization"), std::string("Bearer ") + kAccessToken);

  // 90 s before expiry the token is refreshed and the new record's expiry reported; a failed
  // label list only leaves its count out.
  fakes.clock.set(common::SystemTime{std::chrono::seconds(kNow + 3599 - 90)});
  // The refresh answer has no refresh token, as {} leaves it out. The record must then keep the
  // old one, which is checked on the vault entry below. The new expiry counts from the moved
  // clock: 1750003509 + 3599 = 1750007108.
  fakes.google.queue("POST", "/token", json_answer(200, token_answer("ya29.access-token-2", {})));
  fakes.google.queue("GET", kLabelsPath, FakeHttpAnswer{.status = 500});
  const CommandReply refreshed = serve("test_google_account", args);
  ASSERT_TRUE(refreshed.ok) << refreshed.body;
  EXPECT_NE(refreshed.body.find(
                fmt::format(R"("labelsCount":null,"expiresAt":{}}})", kNow + 3599 - 90 + 3599)),
            std::string::npos)
      << refreshed.body;
  // The earlier list is a copy, so it is fetched again. The three new entries are the token
  // refresh, the profile and the labels: 4 + 3 = 7.
  requests = fakes.google.requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[4].form().at(1),
            (std::pair<std::string, std::string>{"refresh_token", kRefreshToken}));
  EXPECT_EQ(requests[5].header("Authorization"), "Bearer ya29.access-token-2");
  EXPECT_NE(stored("account:" + id + ":google-oauth")->find(kRefreshToken), std::string::npos);
  expect_no_secret_in(refreshed.body, "the reply");
  expect_no_secret_in_files();
}

TEST_F(GoogleSignIn, TestTellsAnImapAccountAndAMissingOneApart) {
  add_accounts({imap_account("imap-1", "ana@example.com")});
  // An account of another kind is a successful reply with "ok":false and a reason, while an
  // unknown id below is a failed command.
  const CommandReply imap = serve("test_google_account", R"({"accountId":"imap-1"})");
  ASSERT_TRUE(imap.ok) << imap.body;
  EXPECT_EQ(imap.body, R"({"accountId":"imap-1","email":"ana@example.com","connected":false,)"
                       R"("ok":false,"detail":"A conta selecionada não usa OAuth do Google.",)"
                       R"("messagesTotal":null,"threadsTotal":null,"labelsCount":null,)"
                       R"("expiresAt":null})");
  EXPECT_TRUE(fakes.google.requests().empty());

  // Differs from the saved id in letter case only, which shows that ids are compared exactly,
  // unlike addresses at sign-in.
  const CommandReply missing = serve("test_google_account", R"({"accountId":"IMAP-1"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "A conta do Google não foi encontrada para o teste.");
}

TEST_F(GoogleSignIn, LogoutDeletesTheTokenRecordAndDisablesTheAccount) {
  browser_returns_code();
  const CommandReply connected = serve("connect_google_account", connect_args(redirect_uri()));
  ASSERT_TRUE(connected.ok) << connected.body;
  const std::string id = parse_value(connected.body)->find("accountId")->as_string();
  const std::string args = fmt::format(R"({{"accountId":"{}"}})", id);

  // The second round logs out an account whose token record is already deleted and must give the
  // same result, so logging out can be repeated.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "signed in" : "entry already gone");
    const CommandReply reply = serve("logout_google_account", args);
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_FALSE(stored("account:" + id + ":google-oauth").has_value());
    const auto config = config_file();
    ASSERT_EQ(config.accounts.size(), 1u);
    EXPECT_FALSE(config.accounts[0].enabled);
    EXPECT_FALSE(config.accounts[0].auth.secretRef.has_value());
    // The provider stays even though the reference is cleared, so the account remains a Google
    // account that signing in with the same address finds again.
    EXPECT_EQ(config.accounts[0].provider, "google");
    // The reply is the configuration itself, whereas connecting returns it under a "config" key.
    EXPECT_EQ(records::read_app_config(reply.body)->accounts, config.accounts);
  }

  // Reconnecting the logged-out account brings it back.
  browser_returns_code();
  const CommandReply again = serve("connect_google_account", connect_args(redirect_uri()));
  ASSERT_TRUE(again.ok) << again.body;
  EXPECT_EQ(parse_value(again.body)->find("accountId")->as_string(), id);
  EXPECT_TRUE(config_file().accounts.at(0).enabled);

  const CommandReply missing = serve("logout_google_account", R"({"accountId":"nobody"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "A conta do Google não foi encontrada para sair.");
}

TEST_F(GoogleSignIn, NoAccountReachesTheAppsOwnClientSecret) {
  ASSERT_TRUE(auth::write_vault_secret(fakes.credentials, "oauth-client:google:client-secret",
                                       "the-real-client-secret")
                  .ok());
  // A Google account whose reference names the application's own vault entry instead of one of its
  // own.
  records::MailAccount planted = imap_account("planted", "x@gmail.com");
  planted.provider = "google";
  planted.auth.method = "oauth";
  planted.auth.secretRef = "oauth-client:google:client-secret";
  add_accounts({planted});

  const CommandReply tested = serve("test_google_account", R"({"accountId":"planted"})");
  EXPECT_FALSE(tested.ok);
  // The entry named by the reference does exist, so this error shows that the command did not read
  // it.
  EXPECT_EQ(tested.body, "No matching entry found in secure storage");
  const CommandReply logout = serve("logout_google_account", R"({"accountId":"planted"})");
  ASSERT_TRUE(logout.ok) << logout.body;
  // Logging out succeeds and normally deletes the token record, but it must leave the entry named
  // by the reference alone.
  EXPECT_EQ(stored("oauth-client:google:client-secret"), "the-real-client-secret");
  EXPECT_TRUE(fakes.google.requests().empty());
}

TEST_F(GoogleSignIn, EnvironmentStatusSaysWhereTheClientIsConfigured) {
  const std::string settings_path = (fakes.profile.path() / "Kalvo" / "settings.json").string();
  const CommandReply configured = serve("google_oauth_environment_status", "{}");
  ASSERT_TRUE(configured.ok) << configured.body;
  EXPECT_EQ(configured.body,
            fmt::format(R"({{"clientIdConfigured":true,"clientSecretConfigured":true,)"
                        R"("scope":"https://mail.google.com/","detail":"OAuth Google configurado )"
                        R"(em {}."}})",
                        settings_path));

  const auto file = fakes.profile.path() / "Kalvo" / "client_secret_9.json";
  // Written after the first call and while the same command layer is in use. The second reply
  // names it, so the folder is searched on each call and not just once at the start.
  test_support::write_file(file, R"({"installed":{"client_id":"file-id","client_secret":"s"}})");
  const CommandReply with_file = serve("google_oauth_environment_status", "{}");
  EXPECT_NE(with_file.body.find(
                fmt::format(R"("detail":"OAuth Google configurado em {} e arquivo local {}.")",
                            settings_path, file.string())),
            std::string::npos)
      << with_file.body;
  expect_no_secret_in(with_file.body, "the reply");
}

TEST(GoogleEnvironmentStatus, WithoutAnyClientAsksForTheClientId) {
  testing::FakeServices fakes;
  // The fake services come with a built-in client. It is emptied here, before the command layer is
  // built, so that no source of a client is left.
  fakes.services.settings.builtin_google_client = {"", ""};
  CommandLayer commands(fakes.services);
  CommandReply reply;
  // Dispatches directly, without the helper the fixture uses. The reply is read as soon as this
  // call returns, so the test counts on the callback having run by then.
  commands.dispatch("google_oauth_environment_status", "{}", nullptr,
                    [&](CommandReply r) { reply = std::move(r); });
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body,
            fmt::format(R"({{"clientIdConfigured":false,"clientSecretConfigured":false,)"
                        R"("scope":"https://mail.google.com/","detail":"Configure o Client ID em )"
                        R"({} antes de conectar Google."}})",
                        (fakes.profile.path() / "Kalvo" / "settings.json").string()));
}

TEST_F(GoogleSignIn, StoreOAuthTokenAndBuildGoogleOAuthUrlAnswerThroughTheCommandLayer) {
  // The id and the token are trimmed, and the token is stored as the bare text "tok", not as a
  // JSON record. The reply is the vault key, written as a JSON string.
  const CommandReply stored_reply =
      serve("store_oauth_token", R"({"accountId":" acc-1 ","token":" tok "})");
  ASSERT_TRUE(stored_reply.ok) << stored_reply.body;
  EXPECT_EQ(stored_reply.body, R"("account:acc-1:google-oauth")");
  EXPECT_EQ(stored("account:acc-1:google-oauth"), "tok");
  const CommandReply blank = serve("store_oauth_token", R"({"accountId":"","token":""})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.body, "Conta inválida para salvar o token OAuth.");

  const CommandReply url =
      serve("build_google_oauth_url", R"({"clientId":" mine ","redirectUri":"","state":"s 1"})");
  ASSERT_TRUE(url.ok) << url.body;
  const auto value = parse_value(url.body);
  EXPECT_EQ(value->find("state")->as_string(), "s 1");
  // An empty redirect address is replaced by a default with a fixed port, not by the fixture's
  // free one.
  EXPECT_EQ(value->find("redirectUri")->as_string(),
            "http://127.0.0.1:17832/oauth/google/callback");
  // This is kNow written as UTC time, so the command takes the time from the services' clock.
  EXPECT_EQ(value->find("createdAt")->as_string(), "2025-06-15T15:06:40+00:00");
  const std::string& auth_url = value->find("authUrl")->as_string();
  EXPECT_TRUE(auth_url.starts_with(fakes.google.url("/o/oauth2/v2/auth?client_id=mine&")));
  // The blank in the state becomes %20 and not '+', while the "state" field of the reply keeps it
  // as given.
  EXPECT_NE(auth_url.find("&state=s%201&"), std::string::npos) << auth_url;
  EXPECT_TRUE(fakes.browser.opened().empty());
}

} // namespace
} // namespace kalvo::lib
