// The account editor's "Testar" through the command layer, against a real Dovecot and a real
// aiosmtpd that require a login, and a TLS server whose certificate names another host: the
// password typed is tried the way the saved account will use it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "records/json/writer.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/dovecot.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait.h"

namespace kalvo::lib {
namespace {

using test_support::Aiosmtpd;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string request_json(int port, const std::string& security, const std::string& username,
                         const std::optional<std::string>& secret) {
  const auto quoted = [](const std::string& text) {
    std::string out;
    records::json::write_json_escaped_string(out, text);
    return out;
  };
  return fmt::format(
      R"({{"request":{{"host":" localhost ","port":{},"security":{},"username":{},"secret":{}}}}})",
      port, quoted(security), quoted(username), secret ? quoted(*secret) : "null");
}

struct Case {
  std::string name;
  std::function<int()> port;
  std::string security;
  std::optional<std::string> secret;
  bool ok;
  std::string starts; // of the detail, or of the error text
};

class ConnectionCommands : public ::testing::Test {
public:
  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(commands, name, args);
  }

  testing::FakeServices fakes;
  CommandLayer commands{fakes.services};
};

// A TLS server that presents a certificate the test CA signed for "wrong.example" only.
std::unique_ptr<test_support::ScriptedServer> other_host_server() {
  return std::make_unique<test_support::ScriptedServer>(test_support::test_ca().wrong_name,
                                                        test_support::script({"S: * OK ready"}));
}

TEST_F(ConnectionCommands, ImapTestLogsInWithTheSecretTyped) {
  auto& dovecot = test_support::shared_dovecot();
  const test_support::DovecotUser user = dovecot.add_user("s3nha \"imap\" ç");
  const auto other_host = other_host_server();
  const std::vector<Case> cases = {
      {"right password", [&] { return dovecot.port(); }, "sslTls", user.password, true,
       "IMAP conectado; senha aceita."},
      {"wrong password", [&] { return dovecot.port(); }, "sslTls", "errada", false,
       "O servidor IMAP recusou o login"},
      {"no secret", [&] { return dovecot.port(); }, "sslTls", std::nullopt, true,
       "IMAP conectado; a senha não foi testada. * OK "},
      {"an empty secret is none", [&] { return dovecot.port(); }, "sslTls", "", true,
       "IMAP conectado; a senha não foi testada. * OK "},
      {"a certificate for another host", [&] { return other_host->port(); }, "sslTls",
       user.password, false, "Falha na negociação TLS com localhost"},
      // The session itself speaks only implicit TLS: the saved account would never sync.
      {"a security the session refuses", [&] { return dovecot.port(); }, "startTls", user.password,
       false, "O teste de sincronização IMAP real usa SSL/TLS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandReply reply =
        serve("test_imap_connection", request_json(c.port(), c.security, user.name, c.secret));
    EXPECT_EQ(reply.ok, c.ok) << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(c.starts));
    if (c.ok)
      EXPECT_THAT(reply.body, StartsWith(R"({"ok":true,"detail":")" + c.starts));
    else
      EXPECT_THAT(reply.body, StartsWith(c.starts));
    EXPECT_THAT(reply.body, Not(HasSubstr("s3nha")));
  }
  // One login went through, and it ended with a LOGOUT.
  EXPECT_TRUE(test_support::eventually(test_support::kWaitLimit, [&] {
    return dovecot.log().find("imap(" + user.name + ")") != std::string::npos &&
           dovecot.log().find("Logged out") != std::string::npos;
  })) << dovecot.log();
  // Nothing reached the server of the other host's certificate.
  EXPECT_EQ(other_host->received(), "");
}

TEST_F(ConnectionCommands, SmtpTestLogsInWithTheSecretTyped) {
  Aiosmtpd server;
  const auto other_host = other_host_server();
  struct SmtpCase {
    Case test;
    std::optional<bool> login_accepted; // the login the server saw, if any
  };
  const std::vector<SmtpCase> cases = {
      {{"right password over STARTTLS", [&] { return server.starttls_port(); }, "startTls",
        server.password(), true, "SMTP conectado; senha aceita. 220 "},
       true},
      {{"right password over implicit TLS", [&] { return server.implicit_port(); }, "sslTls",
        server.password(), true, "SMTP conectado; senha aceita. 220 "},
       true},
      {{"wrong password", [&] { return server.implicit_port(); }, "sslTls", "errada", false,
        "O servidor SMTP recusou o login: "},
       false},
      {{"no secret", [&] { return server.starttls_port(); }, "startTls", std::nullopt, true,
        "SMTP conectado; a senha não foi testada. 220 "},
       std::nullopt},
      {{"a certificate for another host", [&] { return other_host->port(); }, "sslTls",
        server.password(), false, "Falha no TLS SMTP: "},
       std::nullopt},
  };
  for (const SmtpCase& s : cases) {
    const Case& c = s.test;
    SCOPED_TRACE(c.name);
    const std::size_t logins_before = server.logins().size();
    const CommandReply reply = serve("test_smtp_connection",
                                     request_json(c.port(), c.security, Aiosmtpd::kUser, c.secret));
    EXPECT_EQ(reply.ok, c.ok) << reply.body;
    if (c.ok)
      EXPECT_THAT(reply.body, StartsWith(R"({"ok":true,"detail":")" + c.starts));
    else
      EXPECT_THAT(reply.body, StartsWith(c.starts));
    EXPECT_THAT(reply.body, Not(HasSubstr("s3nha")));
    const auto logins = server.logins();
    if (s.login_accepted) {
      ASSERT_EQ(logins.size(), logins_before + 1) << server.log();
      EXPECT_EQ(logins.back().login, Aiosmtpd::kUser);
      EXPECT_EQ(logins.back().accepted, *s.login_accepted);
    } else {
      EXPECT_EQ(logins.size(), logins_before) << server.log();
    }
  }
  EXPECT_EQ(other_host->received(), "");
  // Every session that logged in ended with QUIT, recorded before it was answered.
  EXPECT_EQ(server.quits(), 2u) << server.log();
}

} // namespace
} // namespace kalvo::lib
