/*
 * Drives the libcurl transport against a fake server on loopback and checks both ends of an
 * exchange: what the server recorded and what the caller got back. A test registers its answers on
 * the server, passes a request through local, adjusts its limits and hands it to send. The tests
 * go from the bytes on the wire, through bodies that are too long, cut or stalled, to the kind and
 * wording of failures, refusals before connecting, connection reuse, parallel calls and body
 * sinks. Answers have to be registered before the send that needs them, and limits set after
 * local, which writes its own.
 */
#include "modules/net/curl_transport.h"

#include "tests/support/fake_http_server.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::net {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpAnswer;
using test_support::FakeHttpServer;
using test_support::json_answer;

// The cap the body tests set. The expected Portuguese text spells the same number out as 1048576,
// so the two change together.
constexpr std::size_t kMiB = 1024 * 1024;

// Requests to the fake server, which speaks plain http on 127.0.0.1.
HttpRequest local(HttpRequest request) {
  // Without this leave the transport refuses plain http even to loopback, as the first case of
  // RefusesUnsafeRequestsBeforeConnecting shows.
  request.allow_loopback_http = true;
  // Overwrites whatever limit the request had, so a test that wants a shorter one sets it on the
  // result of this call.
  request.time_limit = 5s;
  return request;
}

// GoogleTest builds the fixture anew for every test, so request indexes and connection counts
// start at zero in each.
class CurlTransportTest : public ::testing::Test {
protected:
  // The tests here connect over plain http, so their results do not hang on which roots the system
  // holds.
  CurlTransportTest() : transport(TlsTrust::from_system()) {}

  // The Host header has to carry the port, since it is not the default one for http.
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // Declared before the transport, so destroyed after it: the transport's idle connections are
  // gone before the server they lead to.
  FakeHttpServer server;
  CurlHttpTransport transport;
};

// Compares the whole head as one string, so a header that is added, missing, reordered or spelled
// differently fails the test, not just a wrong value.
TEST_F(CurlTransportTest, SendsExactlyTheseBytes) {
  struct Case {
    std::string name;
    HttpRequest request;
    std::string method;
    std::string path;
    // The head after the request line and Host.
    std::string head_rest;
    std::string body;
  };
  // Routes are registered without a query, though the GET below sends one. The escaped slash in
  // m%2F1 has to stay escaped, or the path would gain a segment.
  server.on("GET", "/gmail/v1/users/me/history", json_answer(200, "{}"));
  server.on("POST", "/token", json_answer(200, "{}"));
  server.on("POST", "/gmail/v1/users/me/messages/m%2F1/trash", json_answer(200, "{}"));
  server.on("DELETE", "/gmail/v1/users/me/messages/m1", FakeHttpAnswer{.status = 204});

  HttpRequest get =
      http_get(server.url("/gmail/v1/users/me/history?startHistoryId=987&labelId=INBOX"));
  get.headers = {{"Authorization", "Bearer access-1"}};
  HttpRequest form =
      http_post_form(server.url("/token"), {{"client_id", "id 1"},
                                            {"code", "4/a+b"},
                                            {"redirect_uri", "http://127.0.0.1:5/cb"},
                                            {"grant_type", "authorization_code"}});
  // Not plain ASCII on purpose: in UTF-8 this is 11 characters but 13 bytes, and Content-Length
  // must count the bytes.
  const std::string json_body = R"({"a":"ção"})";
  HttpRequest json =
      http_post_json(server.url("/gmail/v1/users/me/messages/m%2F1/trash"), json_body);
  // Appended rather than assigned, to keep what the helper put there: the expected head has
  // Content-Type ahead of Authorization.
  json.headers.push_back({"Authorization", "Bearer access-2"});
  HttpRequest remove = http_delete(server.url("/gmail/v1/users/me/messages/m1"));
  // libcurl takes a custom header with nothing after its colon as an order to leave that header
  // out, so an empty value needs its own treatment to arrive as "X-Empty:".
  remove.headers = {{"Authorization", "Bearer access-3"}, {"X-Empty", ""}};

  // In a form a space becomes "+", so a real plus has to be escaped: "id 1" gives id+1, while
  // "4/a+b" gives 4%2Fa%2Bb.
  const std::string form_body =
      "client_id=id+1&code=4%2Fa%2Bb&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb"
      "&grant_type=authorization_code";
  const std::vector<Case> cases = {
      {"GET with a query and a bearer token", get, "GET",
       "/gmail/v1/users/me/history?startHistoryId=987&labelId=INBOX",
       "Accept: */*\r\nAuthorization: Bearer access-1\r\n\r\n", ""},
      {"POST of a form", form, "POST", "/token",
       "Accept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form_body.size()) + "\r\n\r\n",
       form_body},
      {"POST of JSON", json, "POST", "/gmail/v1/users/me/messages/m%2F1/trash",
       "Accept: */*\r\nContent-Type: application/json\r\nAuthorization: Bearer "
       "access-2\r\nContent-Length: " +
           std::to_string(json_body.size()) + "\r\n\r\n",
       json_body},
      {"DELETE with an empty header", remove, "DELETE", "/gmail/v1/users/me/messages/m1",
       "Accept: */*\r\nAuthorization: Bearer access-3\r\nX-Empty:\r\n\r\n", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto response = transport.send(local(c.request));
    ASSERT_TRUE(response.ok()) << response.error();
    // The server's record grows across the cases, so case i is there once i + 1 requests have been
    // seen, and sits at index i.
    ASSERT_TRUE(server.wait_for_requests(i + 1, 5s));
    const auto seen = server.requests()[i];
    EXPECT_EQ(seen.head,
              c.method + " " + c.path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + c.head_rest);
    EXPECT_EQ(seen.body, c.body);
  }
  using Pairs = test_support::HeaderList;
  EXPECT_EQ(server.requests()[0].query, (Pairs{{"startHistoryId", "987"}, {"labelId", "INBOX"}}));
  // The form arrives as the fields it was made of.
  const auto fields = server.requests()[1].form();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>("code", "4/a+b")));
}

// A 4xx or 5xx answer is a result, not a failure: send succeeds and the caller judges by the
// status.
TEST_F(CurlTransportTest, AnswersOfEveryStatusComeBackWhole) {
  struct Case {
    std::string name;
    FakeHttpAnswer answer;
    std::uint16_t status;
    std::string reason;
    std::string body;
  };
  FakeHttpAnswer with_headers = json_answer(200, R"({"ok":true})");
  // The padding is there to be trimmed; the lookup further down expects the bare "padded value".
  with_headers.headers.push_back({"X-Trace", "  padded value  "});
  // Ten bytes three times over make 30, which chunks of 7 do not divide evenly, so the joined body
  // must not depend on where chunks end.
  FakeHttpAnswer chunked{.body = "0123456789", .body_repeat = 3, .chunk_size = 7};
  const std::vector<Case> cases = {
      {"success with headers", with_headers, 200, "OK", R"({"ok":true})"},
      {"chunked success", chunked, 200, "OK", "012345678901234567890123456789"},
      {"no content", FakeHttpAnswer{.status = 204}, 204, "No Content", ""},
      {"token error", json_answer(400, R"({"error":"invalid_grant"})"), 400, "Bad Request",
       R"({"error":"invalid_grant"})"},
      {"plain text error", FakeHttpAnswer{.status = 502, .body = "Bad Gateway"}, 502, "Bad Gateway",
       "Bad Gateway"},
      {"empty server error", FakeHttpAnswer{.status = 500}, 500, "Internal Server Error", ""},
      {"own reason phrase", FakeHttpAnswer{.status = 403, .reason = "Nope", .body = "x"}, 403,
       "Nope", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued rather than set with on, because every case answers the same path differently.
    server.queue("GET", "/answer", c.answer);
    auto response = transport.send(local(http_get(server.url("/answer"))));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->reason, c.reason);
    EXPECT_EQ(response->body, c.body);
    EXPECT_FALSE(response->body_unreadable);
    // Comparing with 300 is enough here because no status in the table is below 200.
    EXPECT_EQ(response->is_success(), c.status < 300);
  }
  server.queue("GET", "/answer", with_headers);
  auto response = transport.send(local(http_get(server.url("/answer"))));
  ASSERT_TRUE(response.ok()) << response.error();
  // Names are found whatever their case. The length is that of {"ok":true}, 11 bytes, and a header
  // that was not sent gives nullopt rather than an empty string.
  EXPECT_EQ(response->header("content-type"), "application/json");
  EXPECT_EQ(response->header("X-TRACE"), "padded value");
  EXPECT_EQ(response->header("Content-Length"), "11");
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);
}

// Linux reports ru_maxrss in KiB, as a high-water mark that never falls. The difference of two
// readings is therefore growth past the earlier peak; use that stays below that peak does not
// show.
long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A success whose body is incomplete is useless to the caller, so send fails, with a kind that
// tells the cap (protocol), a lost connection (network) and a time-out apart.
TEST_F(CurlTransportTest, SuccessBodiesThatCannotBeReadWholeFail) {
  struct Case {
    std::string name;
    FakeHttpAnswer answer;
    ErrorKind kind;
    std::string text; // empty: libcurl's own
  };
  // The answer holds one piece of 64 KiB and repeats it: 800 × 64 KiB is 51200 KiB, or 50 MiB.
  const std::string piece(64 * 1024, 'x');
  // 50 MiB, declared up front or not.
  FakeHttpAnswer declared{.body = piece, .body_repeat = 800};
  FakeHttpAnswer chunked{.body = piece, .body_repeat = 800, .chunk_size = 16 * 1024};
  // Of the 65536 bytes 1000 go out before the close or the stall, so the transfer breaks after the
  // head and part of the body have arrived.
  FakeHttpAnswer cut{.body = piece, .cut_after = 1000};
  FakeHttpAnswer stalled{.body = piece, .stall_after = 1000};
  const std::vector<Case> cases = {
      {"declared length over the cap", declared, ErrorKind::protocol,
       "A resposta HTTP passou do limite de 1048576 bytes."},
      {"chunked body over the cap", chunked, ErrorKind::protocol,
       "A resposta HTTP passou do limite de 1048576 bytes."},
      {"connection closed mid-body", cut, ErrorKind::network, ""},
      {"body stalls past the time limit", stalled, ErrorKind::timed_out, ""},
  };
  // The first request sets libcurl up, so the peak below measures the transfers only.
  server.on("GET", "/warm", FakeHttpAnswer{.body = "warm"});
  ASSERT_TRUE(transport.send(local(http_get(server.url("/warm")))).ok());
  const long peak_before = peak_resident_kib();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.queue("GET", "/big", c.answer);
    HttpRequest request = local(http_get(server.url("/big")));
    request.max_response_bytes = kMiB;
    request.time_limit = 1s;
    const auto started = std::chrono::steady_clock::now();
    auto response = transport.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error_kind(), c.kind) << response.error();
    if (!c.text.empty()) {
      EXPECT_EQ(response.error(), c.text);
    }
    // Loose enough for a slow machine, yet it shows that the stalled body was ended by the 1 s
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  }
  // Nothing near 50 MiB was ever held: the cap ends the transfer while it is read.
  EXPECT_LT(peak_resident_kib() - peak_before, 16 * 1024);
}

// The same four breaks as above, but under an error status. The status alone is worth having, so
// send succeeds with it, drops the partial body and sets body_unreadable to tell that from a body
// that was empty.
TEST_F(CurlTransportTest, ErrorAnswersWhoseBodyBreaksKeepTheirStatus) {
  struct Case {
    std::string name;
    FakeHttpAnswer answer;
  };
  const std::string piece(64 * 1024, 'e');
  FakeHttpAnswer declared{.status = 503, .body = piece, .body_repeat = 800};
  FakeHttpAnswer chunked{.status = 500, .body = piece, .body_repeat = 800, .chunk_size = 16 * 1024};
  // The ten bytes that do arrive must not surface either: the body is expected empty, not cut
  // short.
  FakeHttpAnswer cut{.status = 502, .body = piece, .cut_after = 10};
  FakeHttpAnswer stalled{.status = 404, .body = piece, .stall_after = 10};
  const std::vector<Case> cases = {
      {"declared length over the cap", declared},
      {"chunked body over the cap", chunked},
      {"connection closed mid-body", cut},
      {"body stalls past the time limit", stalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.queue("GET", "/error", c.answer);
    HttpRequest request = local(http_get(server.url("/error")));
    request.max_response_bytes = kMiB;
    request.time_limit = 1s;
    auto response = transport.send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, c.answer.status);
    EXPECT_TRUE(response->body.empty());
    EXPECT_TRUE(response->body_unreadable);
  }
}

TEST_F(CurlTransportTest, RequestsWithoutAnAnswerFailByKind) {
  const int closed_port = test_support::free_port();
  FakeHttpAnswer slow = json_answer(200, "{}");
  // Far beyond both the 300 ms limit and the 3 s bound below, so an answer that was waited for
  // could not pass as a time-out.
  slow.delay = 30s;
  server.on("POST", "/slow", slow);
  struct Case {
    std::string name;
    std::string url;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(closed_port) + "/token",
       ErrorKind::network},
      {"no answer within the time limit", server.url("/slow"), ErrorKind::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The form body and the header added next both contain "secret", so one search of the error
    // text covers both.
    HttpRequest request = local(http_post_form(c.url, {{"refresh_token", "secret-refresh"}}));
    request.headers.push_back({"Authorization", "Bearer secret-access"});
    request.time_limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto response = transport.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error_kind(), c.kind) << response.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // libcurl's own words, and nothing of what the request carried.
    EXPECT_FALSE(response.error().empty());
    EXPECT_EQ(response.error().find("secret"), std::string::npos) << response.error();
  }
}

// Accepts one connection on loopback, reads the request's head and answers it with a reset.
class ResettingServer {
public:
  // Port 0 lets the system pick a free port, which getsockname then reads back. The socket listens
  // before the thread starts, so a client may connect before accept4 is reached.
  ResettingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A fatal gtest assertion cannot be used in a constructor, so this records the failure and
    // goes on; accept4 then fails on the socket and the thread ends.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Blocks until a client comes. The destructor joins this thread, so an object that nobody
      // connects to would hang there.
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0)
        return;
      std::string head;
      char buffer[1024];
      // The head may come in several pieces. Reading to its blank line means the client has sent
      // its request and is waiting for an answer when the reset comes.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      // Lingering for zero seconds makes close send a reset; a plain close would look to the
      // client like an orderly end without an answer.
      const linger abort{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(connection);
    });
  }
  ~ResettingServer() {
    // Joined first, as the thread still uses the listener until accept4 returns.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }

private:
  int listener_ = -1;
  int port_ = 0;
  // Its lambda holds this, so the object must stay where it was built; the optional below builds
  // it in place.
  std::thread thread_;
};

TEST_F(CurlTransportTest, CommonFailuresSayFirstInPortugueseWhatHappened) {
  FakeHttpAnswer slow = json_answer(200, "{}");
  slow.delay = 30s;
  server.on("GET", "/slow", slow);
  struct Case {
    std::string name;
    std::function<std::string()> url; // called when the case runs
    std::string starts_with;
    std::string library_words;
  };
  // Filled when the reset case asks for its URL, so that the server exists just for the request
  // that will release its thread.
  std::optional<ResettingServer> resetting;
  const std::vector<Case> cases = {
      {"a closed port",
       [] { return "http://127.0.0.1:" + std::to_string(test_support::free_port()) + "/x"; },
       "Conexão recusada pelo servidor: ", "Failed to connect"},
      {"a server that resets", [&] { return resetting.emplace().url(); },
       "A conexão foi interrompida pelo servidor: ", "Connection reset by peer"},
      {"no answer within the time limit", [&] { return server.url("/slow"); },
       "Tempo esgotado: ", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = local(http_get(c.url()));
    request.time_limit = 300ms;
    auto response = transport.send(request);
    // Joins the server's thread once send is over; for the other cases the optional is empty and
    // this does nothing.
    resetting.reset();
    ASSERT_FALSE(response.ok());
    EXPECT_TRUE(response.error().starts_with(c.starts_with)) << response.error();
    EXPECT_NE(response.error().find(c.library_words), std::string::npos) << response.error();
  }
}

TEST_F(CurlTransportTest, RefusesUnsafeRequestsBeforeConnecting) {
  struct Case {
    std::string name;
    HttpRequest request;
  };
  // Not passed through local, so the leave for plain http is missing although the host is
  // loopback.
  HttpRequest not_allowed = http_get(server.url("/x"));
  // Has the leave, which covers loopback hosts and no others.
  HttpRequest remote = local(http_get("http://oauth.example.com/token"));
  HttpRequest other_scheme = local(http_get("ftp://127.0.0.1/x"));
  HttpRequest malformed = local(http_get("http://exa mple/"));
  HttpRequest split_header = local(http_get(server.url("/x")));
  // Written out as it stands, the line break would end Authorization and make X-Injected a header
  // of its own.
  split_header.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
  HttpRequest bad_name = local(http_get(server.url("/x")));
  bad_name.headers = {{"Bad Name", "v"}};
  const std::vector<Case> cases = {
      {"plain http without leave", not_allowed},          {"plain http to another host", remote},
      {"scheme other than http and https", other_scheme}, {"malformed URL", malformed},
      {"line break in a header value", split_header},     {"space in a header name", bad_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = transport.send(c.request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error_kind(), ErrorKind::invalid_input) << response.error();
    // The refusal may name the problem but not repeat the value, which could be a token.
    EXPECT_EQ(response.error().find("Bearer"), std::string::npos) << response.error();
  }
  // Several of these requests point at this server, so a count of zero shows they were refused
  // before a connection was opened.
  EXPECT_EQ(server.connection_count(), 0u);
}

// Neither a change of method nor a 404 may cost the kept-alive connection: four calls, one
// connection, numbered 0.
TEST_F(CurlTransportTest, ARunOfCallsReusesOneConnection) {
  server.on("GET", "/a", json_answer(200, "{}"));
  server.on("POST", "/b", json_answer(200, "{}"));
  server.on("DELETE", "/c", FakeHttpAnswer{.status = 404});
  ASSERT_TRUE(transport.send(local(http_get(server.url("/a")))).ok());
  ASSERT_TRUE(transport.send(local(http_post_json(server.url("/b"), "{}"))).ok());
  ASSERT_TRUE(transport.send(local(http_delete(server.url("/c")))).ok());
  ASSERT_TRUE(transport.send(local(http_get(server.url("/a")))).ok());
  EXPECT_EQ(server.connection_count(), 1u);
  for (const auto& request : server.requests())
    EXPECT_EQ(request.connection, 0u);

  // A server that closes after its answer gets a fresh connection for the next call.
  FakeHttpAnswer closing = json_answer(200, "{}");
  closing.close = true;
  // A queued answer goes ahead of the one set with on and serves once. The fifth call thus gets
  // the closing answer over the old connection, and the sixth gets the standing one over a second.
  server.queue("GET", "/a", closing);
  ASSERT_TRUE(transport.send(local(http_get(server.url("/a")))).ok());
  ASSERT_TRUE(transport.send(local(http_get(server.url("/a")))).ok());
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(CurlTransportTest, ServesSeveralThreadsAtOnce) {
  // Each answer waits until both requests have arrived, so they are in flight together.
  server.on("GET", "/together", [this](const test_support::FakeHttpRequest& request) {
    // Were the calls made one after the other, the second request could not arrive while the first
    // is held here, and this wait would run out.
    server.wait_for_requests(2, 5s);
    // Echoes the value of n, so an answer delivered to the wrong caller shows up in the body.
    return json_answer(200, request.query.at(0).second);
  });
  // Placeholders until send assigns them. The other thread writes first, so it may be read after
  // the join and not before.
  Result<HttpResponse> first = fail("not run");
  Result<HttpResponse> second = fail("not run");
  std::thread other([&] { first = transport.send(local(http_get(server.url("/together?n=1")))); });
  second = transport.send(local(http_get(server.url("/together?n=2"))));
  other.join();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(first->body, "1");
  EXPECT_EQ(second->body, "2");
  // An HTTP/1.1 connection carries one answer at a time, so two requests in flight need two.
  EXPECT_EQ(server.connection_count(), 2u);
}

// Keeps what the transport hands it, and fails on the piece numbered `fail_at` when set.
class RecordingSink : public HttpBodySink {
public:
  // Status stays 0 until this runs, which is how the test below tells that a sink was never
  // started.
  Result<void> begin(const HttpResponseHead& head) override {
    status = head.status;
    length = head.header("Content-Length").value_or("");
    return {};
  }
  Result<void> write(std::string_view piece) override {
    // Checked before counting, so pieces are numbered from 0: with fail_at 2 two pieces are kept
    // and the third is refused.
    if (fail_at && pieces == *fail_at)
      return fail(ErrorKind::storage, "disco cheio");
    ++pieces;
    bytes += piece;
    return {};
  }

  std::optional<std::size_t> fail_at;
  std::uint16_t status = 0;
  std::string length;
  std::size_t pieces = 0;
  std::string bytes;
};

TEST_F(CurlTransportTest, ASinkTakesSuccessBodiesPastTheCap) {
  const std::string piece(64 * 1024, 'i');
  // 40 × 64 KiB is 2.5 MiB, well over the 1 MiB cap set below, which does not limit a success body
  // that goes to a sink.
  server.on("GET", "/installer", FakeHttpAnswer{.body = piece, .body_repeat = 40});
  RecordingSink sink;
  HttpRequest request = local(http_get(server.url("/installer")));
  request.max_response_bytes = kMiB;
  // A plain pointer to a local: the sink has to outlive the send that uses it.
  request.body_sink = &sink;
  auto response = transport.send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.length, std::to_string(piece.size() * 40));
  EXPECT_EQ(sink.bytes.size(), piece.size() * 40);
  // More than one piece shows the body was passed on as it came, not gathered first.
  EXPECT_GT(sink.pieces, 1u);

  RecordingSink failing;
  failing.fail_at = 2;
  request.body_sink = &failing;
  auto failed = transport.send(request);
  ASSERT_FALSE(failed.ok());
  // The sink's own text and kind reach the caller, not libcurl's words for an aborted write.
  EXPECT_EQ(failed.error(), "disco cheio");
  EXPECT_EQ(failed.error_kind(), ErrorKind::storage);

  // An error answer's body is not the content the sink waits for.
  server.queue("GET", "/installer", FakeHttpAnswer{.status = 404, .body = "missing"});
  RecordingSink unused;
  request.body_sink = &unused;
  auto missing = transport.send(request);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "missing");
  // Still 0, so begin was not called for the 404, whose body went into the response instead.
  EXPECT_EQ(unused.status, 0);
  EXPECT_TRUE(unused.bytes.empty());
}

} // namespace
} // namespace kalvo::net
