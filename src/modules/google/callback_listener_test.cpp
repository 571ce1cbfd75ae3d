/*
 * Exercises the callback listener over real sockets: which redirect addresses it binds, the exact
 * bytes of its result page, and how a wait for the redirect ends. Except where the browser fails
 * to start, the wait tests go through sign_in, which opens a listener, builds an authorization URL
 * with a fresh state and hands FakeBrowser's opener to wait_for_oauth_callback. That opener takes
 * the port and state from the URL and plays a script of Visits on a second thread while the test's
 * own thread waits. The answers are indexed by visit and may be read only once finish() has joined
 * that thread; page_message then cuts a page down to its message.
 */
#include "modules/google/callback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "modules/google/authorization.h"
#include "modules/google/endpoints.h"
#include "modules/google/query.h"
#include "modules/google/url.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace kalvo::google {
namespace {

using namespace std::chrono_literals;

// The message of the success page. The wait tests expect it from the listener, while the page
// tests pass it in themselves, so a change here also changes the Content-Length expected below.
constexpr const char* kSignedIn = "Login concluído. Pode voltar para o Kalvo.";
// In an expected list of pages: a connection whose answer the listener may cut off with a reset
// (it stops reading a request after 8 KiB), so whether its page arrives is not asserted.
constexpr const char* kAnyPage = "<any>";

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty string matches at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

sockaddr_in local_address_of(const Socket& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size);
  return address;
}

int bound_port(const Socket& socket) {
  return ntohs(local_address_of(socket).sin_port);
}

// Takes the port in host byte order. The kernel completes the handshake for a listening socket, so
// this can succeed before the listener accepts. A failed connect is recorded as a test failure and
// the socket is returned all the same, since ASSERT_ macros cannot be used in a function that
// returns a value.
Socket connect_to_loopback(int port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A listener that never answers fails the test instead of hanging it.
  const timeval limit{10, 0};
  // The limit applies to each recv, not to the answer as a whole. When it expires recv fails, and
  // read_to_end puts the error text into the answer, where the comparison of pages catches it.
  setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ADD_FAILURE() << "connect: " << std::strerror(errno);
  return socket;
}

// send may accept only part of the bytes, so the loop drops what was taken and offers the rest.
// MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the test
// process.
void send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the other side sends until it closes; "<read error: ...>" when reading fails.
std::string read_to_end(const Socket& socket) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(socket.fd(), buffer, sizeof buffer, 0);
    // What arrived before the error is kept in front of the error text, so a page followed by a
    // reset no longer ends in its closing tags and page_message refuses it.
    if (n < 0)
      return bytes + "<read error: " + std::strerror(errno) + ">";
    if (n == 0)
      return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// The bytes a TCP connection's far end has received but its program has not read yet, from the
// kernel's socket table; nullopt while the far end is not found there.
std::optional<unsigned long> unread_by_peer(const Socket& socket) {
  // The row wanted is the far end's own socket, so the two addresses swap roles: our peer is its
  // local address and our local address is its remote one.
  sockaddr_in local = local_address_of(socket);
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &size);
  const auto key = fmt::format("{:08X}:{:04X} {:08X}:{:04X}", peer.sin_addr.s_addr,
                               ntohs(peer.sin_port), local.sin_addr.s_addr, ntohs(local.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(key) == std::string::npos)
      continue;
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues; // queues: tx:rx in hex
    // Only the part behind the colon counts, the receive queue: "00000000:0000001A" gives 26 bytes
    // that the far program has yet to read.
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

// One connection of the fake browser. "{state}" and "{STATE}" in the writes become the state of
// the authorization URL, as sent and upper-cased.
struct Visit {
  // The kinds differ in how the connection ends and when its answer is read. FakeBrowser::run
  // handles reset and flood in branches of their own; the other three share the write loop, which
  // does nothing for a visit without writes.
  enum class Kind {
    request,    // sends the writes, then reads the answer
    idle,       // sends the writes, if any, and stays open while the later visits run
    close_only, // closes its sending side at once
    reset,      // resets the connection at once
    flood,      // sends the writes, which the listener may cut off, then reads what came back
  };
  Kind kind = Kind::request;
  // Each write after the first waits until the listener has read the ones before, so they reach
  // it as separate reads.
  std::vector<std::string> writes;
};

// The target goes into the request line untouched, so a case can write percent escapes, malformed
// targets or the "{state}" placeholder, which is filled in only when the visit is played.
Visit get(std::string target) {
  return {Visit::Kind::request, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}};
}

// Stands in for the desktop's opener: reads redirect_uri and state from the authorization URL
// and, from its own thread, runs a script of connections against the callback.
class FakeBrowser {
public:
  explicit FakeBrowser(std::vector<Visit> script) : script_(std::move(script)) {}
  // Joins before the members go away: the thread works on them through `this`, and destroying a
  // std::thread that is still joinable terminates the process.
  ~FakeBrowser() { finish(); }

  // The returned function holds a bare `this`, so the browser must outlive every use of its
  // opener.
  BrowserOpener opener() {
    return [this](std::string_view url) { return open(url); };
  }
  // The answers, one per visit in script order ("" for a connection closed without one).
  const std::vector<std::string>& finish() {
    // The check lets finish() be called again, as the destructor does after sign_in, and also
    // covers a browser that was never opened. The join is what makes answers_ readable without a
    // lock.
    if (thread_.joinable())
      thread_.join();
    return answers_;
  }
  const std::string& opened_url() const { return opened_url_; }

private:
  // Starts the script and returns at once. The listener calls this on the thread that is about to
  // wait, so playing the connections here would block the very code that has to answer them.
  Result<void> open(std::string_view url) {
    opened_url_ = std::string(url);
    // Without a '?' find yields npos, npos + 1 wraps to 0 and the whole address is parsed as a
    // query.
    const auto pairs = collect_query_pairs(url.substr(url.find('?') + 1));
    const auto redirect = detail::parse_url(get_query_param(pairs, "redirect_uri").value_or(""));
    if (!redirect || !redirect->port)
      return fail("fake browser: no redirect_uri with a port in the URL");
    const std::string state = get_query_param(pairs, "state").value_or("");
    thread_ = std::thread([this, port = *redirect->port, state] { run(port, state); });
    return {};
  }

  void run(int port, const std::string& state) {
    std::string upper = state;
    for (auto& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Sized up front so that each visit writes to its own index. A reset visit leaves its "" in
    // place, and idle visits can be filled in last without disturbing the script order.
    answers_.resize(script_.size());
    std::vector<std::pair<std::size_t, Socket>> held;
    for (std::size_t i = 0; i < script_.size(); ++i) {
      const Visit& visit = script_[i];
      Socket socket = connect_to_loopback(port);
      // Closes the sending half only. The listener sees the end of the stream without a request,
      // while its answer can still be read on this side further down.
      if (visit.kind == Visit::Kind::close_only)
        shutdown(socket.fd(), SHUT_WR);
      if (visit.kind == Visit::Kind::reset) {
        // Lingering switched on with a time of zero makes close discard the connection with a
        // reset instead of the normal orderly end.
        const linger abort{1, 0};
        setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        socket.reset();
        continue;
      }
      // A failed send is no test failure here, because the listener may stop reading and close in
      // the middle. It just ends the current write, and whatever came back is read. The
      // placeholders are not filled in for this kind.
      if (visit.kind == Visit::Kind::flood) {
        for (std::string_view bytes : visit.writes) {
          ssize_t n = 0;
          while (!bytes.empty() &&
                 (n = send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL)) > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        answers_[i] = read_to_end(socket);
        continue;
      }
      for (std::size_t w = 0; w < visit.writes.size(); ++w) {
        // Without the pause the kernel could join two writes into one read, and the split first
        // line would go untested. A far end not yet found in the table gives nullopt, which does
        // not equal 0, so the polling goes on.
        if (w > 0) {
          EXPECT_TRUE(
              test_support::eventually(5000ms, [&] { return unread_by_peer(socket) == 0u; }))
              << "the listener never read write " << w;
        }
        send_all(socket,
                 replace_all(replace_all(visit.writes[w], "{state}", state), "{STATE}", upper));
      }
      if (visit.kind == Visit::Kind::idle) {
        // The socket is kept with its visit's index. Moving it into `held` keeps it open past this
        // iteration; left in the loop variable it would be gone before the next visit connects.
        held.emplace_back(i, std::move(socket));
        continue;
      }
      answers_[i] = read_to_end(socket);
    }
    // Read only after the last visit has been played, since reading an idle connection earlier
    // would hold up the script until the listener dropped it.
    for (auto& [i, socket] : held)
      answers_[i] = read_to_end(socket);
  }

  std::vector<Visit> script_;
  std::vector<std::string> answers_;
  std::string opened_url_;
  std::thread thread_;
};

// The message of an answer's page; "" when there was no answer.
std::string page_message(const std::string& answer) {
  // The positions may be npos for an empty answer; they are not used before the checks below have
  // passed.
  const auto start = answer.find("<p>");
  const auto end = answer.find("</p>");
  if (answer.empty())
    return "";
  // A page cut short, or followed by a reset, is not what the browser shows.
  if (start == std::string::npos || end == std::string::npos ||
      !answer.ends_with("</p></body></html>"))
    return "<not a whole page: " + answer + ">";
  // Skips the three characters of "<p>". The text stays HTML-escaped, so a message a<b & c is
  // compared as a&lt;b &amp; c.
  return answer.substr(start + 3, end - start - 3);
}

std::string loopback_redirect(int port) {
  return fmt::format("http://127.0.0.1:{}/oauth/google/callback", port);
}

// An empty `error` marks a case that must be accepted. Entries without "{port}" name no port or a
// fixed one and are all refused, so an accepted case binds only a port that was just found free.
TEST(OpenOAuthCallbackListener, BindsOnlyLoopbackRedirectsWithAPort) {
  const std::string needs_port = "Redirect URI precisa ter porta local, exemplo 17832.";
  const std::string needs_host = "Redirect URI precisa ter host local, exemplo "
                                 "http://127.0.0.1:17832/oauth/google/callback.";
  const std::string needs_loopback = "Redirect URI Google precisa usar loopback local.";
  struct Case {
    std::string name;
    std::string uri; // "{port}" becomes a free port
    std::string error;
    std::string path = ""; // when accepted
  };
  // A port equal to the scheme's default, 80 under http or 443 under https, is expected to be
  // refused with the same message as a missing one, while https on another port is accepted.
  const std::vector<Case> cases{
      {"localhost", "http://localhost:{port}/oauth/google/callback", "", "/oauth/google/callback"},
      {"127.0.0.1 with blanks around", " \thttp://127.0.0.1:{port}/cb?x=1  ", "", "/cb"},
      {"IPv6 loopback", "http://[::1]:{port}/cb", "", "/cb"},
      {"IPv6 loopback written long", "http://[0:0:0:0:0:0:0:1]:{port}/cb", "", "/cb"},
      {"upper-case host, no path", "HTTP://LOCALHOST:{port}", "", "/"},
      {"dot segments as a browser resolves them", "http://127.0.0.1:{port}/a/./b/../cb", "",
       "/a/cb"},
      {"https on a non-default port", "https://127.0.0.1:{port}/cb", "", "/cb"},
      {"LAN address", "http://192.168.0.10:{port}/cb", needs_loopback},
      {"other address of 127/8", "http://127.0.0.2:{port}/cb", needs_loopback},
      {"name ending like localhost", "http://evil-localhost:{port}/cb", needs_loopback},
      {"no port", "http://127.0.0.1/oauth/google/callback", needs_port},
      {"port 80 under http", "http://127.0.0.1:80/oauth/google/callback", needs_port},
      {"port 443 under https", "https://localhost:443/cb", needs_port},
      {"empty port", "http://127.0.0.1:/cb", needs_port},
      {"port 0", "http://127.0.0.1:0/cb", needs_port},
      {"no authority", "mailto:me@example.com", needs_host},
      {"empty host", "http://:{port}/cb", needs_host},
      {"port out of range", "http://127.0.0.1:65536/cb", "URL inválida: porta inválida."},
      {"no scheme", "127.0.0.1:{port}/cb", "URL inválida: esquema ausente ou inválido."},
      {"user info", "http://me@127.0.0.1:{port}/cb",
       "URL inválida: usuário e senha no endereço não são aceitos."},
      {"unclosed IPv6", "http://[::1:{port}/cb", "URL inválida: endereço IPv6 inválido."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = test_support::free_port();
    const std::string uri = replace_all(c.uri, "{port}", std::to_string(port));
    auto listener = open_oauth_callback_listener(uri);
    if (!c.error.empty()) {
      EXPECT_EQ(listener.ok() ? "<opened>" : listener.error(), c.error);
      continue;
    }
    ASSERT_TRUE(listener.ok()) << listener.error();
    EXPECT_EQ(listener->redirect_uri, std::string(common::trim(uri)));
    EXPECT_EQ(listener->path, c.path);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(listener->socket.fd(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
    if (bound.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&bound);
      EXPECT_EQ(ntohl(v4->sin_addr.s_addr) >> 24, 127u);
      EXPECT_EQ(ntohs(v4->sin_port), port);
    } else {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&bound);
      EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr));
      EXPECT_EQ(ntohs(v6->sin6_port), port);
    }
  }
}

// `first` has to stay alive to the end of the test, because its open socket is what makes the
// second bind fail.
TEST(OpenOAuthCallbackListener, ReportsABusyPortWithHostAndPort) {
  const int port = test_support::free_port();
  auto first = open_oauth_callback_listener(loopback_redirect(port));
  ASSERT_TRUE(first.ok()) << first.error();
  const auto second = open_oauth_callback_listener(loopback_redirect(port));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), fmt::format("Não foi possível abrir o callback OAuth em 127.0.0.1:{}: "
                                        "Address already in use",
                                        port));
  EXPECT_EQ(second.error_kind(), ErrorKind::network);
}

// No address and a blank one must behave alike. The port is read back from the socket and compared
// with redirect_uri, which shows that the address names the port really bound and not the 0 that
// asks for one.
TEST(OpenOAuthCallbackListener, WithoutARedirectTakesAFreePort) {
  for (const std::optional<std::string_view> absent :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{" \t"}}) {
    auto listener = open_oauth_callback_listener(absent);
    ASSERT_TRUE(listener.ok()) << listener.error();
    const int port = bound_port(listener->socket);
    EXPECT_NE(port, 0);
    EXPECT_EQ(listener->redirect_uri, loopback_redirect(port));
    EXPECT_EQ(listener->path, "/oauth/google/callback");
  }
}

// The whole answer written to one end of a socket pair.
std::string written_page(bool success, std::string_view message) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  Socket reader(ends[0]);
  {
    // The inner scope closes the writing end before the reading starts. Otherwise read_to_end
    // would wait forever for the end of the stream, as this pair has no receive timeout.
    Socket writer(ends[1]);
    const auto written = write_oauth_result_page(writer, success, message);
    EXPECT_TRUE(written.ok()) << written.error();
  }
  return read_to_end(reader);
}

TEST(WriteOAuthResultPage, WritesTheSuccessPageWithItsByteLength) {
  EXPECT_EQ(written_page(true, kSignedIn),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 274\r\n" // "concluído" counts its "í" as two bytes
            "Connection: close\r\n"
            "\r\n"
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kalvo conectado</title>"
            "</head><body style=\"font-family:Segoe UI,Arial,sans-serif;margin:48px;"
            "color:#172026\"><h1 style=\"color:#1f7a8c\">Kalvo conectado</h1>"
            "<p>Login concluído. Pode voltar para o Kalvo.</p></body></html>");
}

// The length is that of the escaped body: the 15-byte message grows to 39 bytes. '&' has to be
// replaced before the other characters, or the "&lt;" made from '<' would turn into "&amp;lt;".
// Single quotes are left as they are.
TEST(WriteOAuthResultPage, EscapesTheMessageOfAFailurePage) {
  EXPECT_EQ(written_page(false, "a<b && \"c\" 'd'>"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 268\r\n"
            "Connection: close\r\n"
            "\r\n"
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Falha no Kalvo</title>"
            "</head><body style=\"font-family:Segoe UI,Arial,sans-serif;margin:48px;"
            "color:#172026\"><h1 style=\"color:#b42318\">Falha no Kalvo</h1>"
            "<p>a&lt;b &amp;&amp; &quot;c&quot; 'd'&gt;</p></body></html>");
}

// The reading end is closed before anything is written, so the write meets a broken pipe at once
// and must come back as an error.
TEST(WriteOAuthResultPage, ReportsAGonePeerWithoutEndingTheProcess) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  Socket writer(ends[1]);
  ::close(ends[0]);
  const auto written = write_oauth_result_page(writer, true, kSignedIn); // SIGPIPE would kill us
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe");
}

struct WaitOutcome {
  Result<std::string> code;
  std::vector<std::string> answers;
  // Kept so that a test can check that no error text repeats it.
  std::string state;
  // Covers the call to wait_for_oauth_callback alone, without opening the listener or joining the
  // browser's thread.
  std::chrono::steady_clock::duration took;
};

// Opens a listener on a free port, sends the fake browser through it and waits.
WaitOutcome sign_in(std::vector<Visit> script, CallbackWaitLimits limits) {
  const std::string redirect = loopback_redirect(test_support::free_port());
  auto listener = open_oauth_callback_listener(redirect);
  if (!listener)
    return {fail("listener: " + listener.error()), {}, "", {}};
  const std::string state = new_uuid_string();
  const std::string url = build_google_authorization_url(GoogleEndpoints{}.authorization,
                                                         {.client_id = "client",
                                                          .redirect_uri = listener->redirect_uri,
                                                          .state = state,
                                                          .login_hint = std::nullopt,
                                                          .code_challenge = "challenge"});
  FakeBrowser browser(std::move(script));
  const auto started = std::chrono::steady_clock::now();
  // Only the socket is moved out of `listener`; its path is still read in the same call. The wait
  // owns the socket from here on, which is why the port can be expected to be free afterwards.
  auto code = wait_for_oauth_callback(std::move(listener->socket), listener->path, state, url,
                                      browser.opener(), limits);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(browser.opened_url(), url);
  // The wait can return while the browser's thread is still reading its last pages, so the thread
  // is joined before the answers are taken.
  auto answers = browser.finish();
  // Whatever the outcome, the port is free for the next sign-in.
  EXPECT_TRUE(open_oauth_callback_listener(redirect).ok()) << "port still taken";
  return {std::move(code), std::move(answers), state, took};
}

TEST(WaitForOAuthCallback, DecidesEachCallbackAsTheBrowserSendsIt) {
  const std::string callback = "/oauth/google/callback";
  // Placed after a request that must be refused, it proves that the wait went on: the case can
  // yield "right" only through this later visit.
  const Visit right = get(callback + "?code=right&state={state}");
  struct Case {
    std::string name;
    std::vector<Visit> script;
    std::string code;  // expected on success
    std::string error; // expected on failure
    std::vector<std::string> pages;
  };
  // In the first case %20 and '+' become blanks and %2F a slash, so %204%2F0Ab_c-d+e%20 must
  // arrive as " 4/0Ab_c-d e " with its outer blanks. Two others mark the difference between long
  // and unfinished: a line padded with 9000 bytes passes the cap of 8192 but has its code in front
  // of the padding and is accepted, while a line that merely stalls after "code=cut" must not
  // yield "cut".
  const std::vector<Case> cases{
      {"favicon first, then the code, untrimmed and decoded",
       {get("/favicon.ico"), get(callback + "?state={state}&code=%204%2F0Ab_c-d+e%20&scope=x")},
       " 4/0Ab_c-d e ",
       "",
       {"Rota OAuth ignorada.", kSignedIn}},
      {"POST to the callback, then the browser",
       {{Visit::Kind::request, {"POST " + callback + "?state={state}&code=c HTTP/1.1\r\n\r\n"}},
        right},
       "right",
       "",
       {"Método OAuth inválido.", kSignedIn}},
      {"state differing by letter case, then the browser",
       {get(callback + "?code=c&state={STATE}"), right},
       "right",
       "",
       {"Estado OAuth inválido.", kSignedIn}},
      {"a guessed state, then the browser",
       {get(callback + "?code=x&state=guess"), right},
       "right",
       "",
       {"Estado OAuth inválido.", kSignedIn}},
      {"an error without the state is not believed",
       {get(callback + "?error=chosen_by_someone_else"), right},
       "right",
       "",
       {"Estado OAuth inválido.", kSignedIn}},
      {"access_denied with the state",
       {get(callback + "?error=access_denied&state={state}")},
       "",
       "Google recusou o login: access_denied",
       {"access_denied"}},
      {"error_description escaped on the page only",
       {get(callback + "?error=x&error_description=a%3Cb+%26+c&state={state}")},
       "",
       "Google recusou o login: a<b & c",
       {"a&lt;b &amp; c"}},
      {"empty code",
       {get(callback + "?code=&state={state}")},
       "",
       "Callback Google sem code.",
       {""}},
      {"blank code",
       {get(callback + "?code=%20+&state={state}")},
       "",
       "Callback Google sem code.",
       {""}},
      {"no code", {get(callback + "?state={state}")}, "", "Callback Google sem code.", {""}},
      {"first line split over two writes",
       {{Visit::Kind::request,
         {"GET " + callback + "?state={state}&code=4%2F0Ab",
          "Cd-e HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}}},
       "4/0AbCd-e",
       "",
       {kSignedIn}},
      {"an idle connection, then the callback",
       {{Visit::Kind::idle, {}}, get(callback + "?code=after-idle&state={state}")},
       "after-idle",
       "",
       {"", kSignedIn}},
      {"a first line that stalls is not read as a shorter one",
       {{Visit::Kind::idle, {"GET " + callback + "?state={state}&code=cut"}},
        get(callback + "?code=whole&state={state}")},
       "whole",
       "",
       {"", kSignedIn}},
      {"a connection closed without a request, then the browser",
       {{Visit::Kind::close_only, {}}, right},
       "right",
       "",
       {"Requisição OAuth vazia.", kSignedIn}},
      {"a connection reset before its request, then the browser",
       {{Visit::Kind::reset, {}}, right},
       "right",
       "",
       {"", kSignedIn}},
      {"an 8 MB request, then the browser",
       {{Visit::Kind::flood, {std::string(8u << 20, 'A')}}, right},
       "right",
       "",
       {kAnyPage, kSignedIn}},
      {"every stranger in a row, then the browser",
       {{Visit::Kind::close_only, {}},
        {Visit::Kind::reset, {}},
        {Visit::Kind::request, {"POST " + callback + "?state={state}&code=c HTTP/1.1\r\n\r\n"}},
        {Visit::Kind::flood,
         {"GET " + callback + "?state=guess&pad=" + std::string(8u << 20, 'x')}},
        get(callback + "?code=x&state=guess"),
        right},
       "right",
       "",
       {"Requisição OAuth vazia.", "", "Método OAuth inválido.", kAnyPage, "Estado OAuth inválido.",
        kSignedIn}},
      {"a first line longer than the read cap",
       {get(callback + "?state={state}&code=long&pad=" + std::string(9000, 'x'))},
       "long",
       "",
       {kSignedIn}},
      {"an unreadable request target, then the browser",
       {get(":99999/x"), right},
       "right",
       "",
       {"Rota OAuth ignorada.", kSignedIn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The short limit per connection is for the idle and stalled visits; the total leaves ample
    // room for the visits that follow them.
    const auto outcome = sign_in(c.script, {.total = 10s, .per_connection = 300ms});
    if (c.error.empty()) {
      EXPECT_EQ(outcome.code.ok() ? outcome.code.value() : "<failed> " + outcome.code.error(),
                c.code);
    } else {
      ASSERT_FALSE(outcome.code.ok()) << outcome.code.value();
      EXPECT_EQ(outcome.code.error(), c.error);
      // The state is a secret of this sign-in, so it must not turn up in a message that may be
      // shown or logged.
      EXPECT_EQ(outcome.code.error().find(outcome.state), std::string::npos);
    }
    std::vector<std::string> pages;
    // The bounds check keeps surplus answers from reading past the expected list. They are still
    // added, so the comparison below fails on the differing length.
    for (std::size_t i = 0; i < outcome.answers.size(); ++i)
      pages.push_back(i < c.pages.size() && c.pages[i] == kAnyPage
                          ? kAnyPage
                          : page_message(outcome.answers[i]));
    EXPECT_EQ(pages, c.pages);
  }
}

TEST(WaitForOAuthCallback, IdleStrangersNeverDelayTheBrowser) {
  // Each stranger may hold its connection for the whole wait, so the sign-in succeeds only if
  // the browser's request is read while they are all still open.
  const std::string callback = "/oauth/google/callback";
  const Visit silent{Visit::Kind::idle, {}};
  const Visit stalled{Visit::Kind::idle, {"GET " + callback + "?state={state}&code=cut"}};
  struct Case {
    std::string name;
    std::size_t strangers;
  };
  // With 40 strangers the browser makes the 41st connection. At most 16 are read at once, so at
  // least 25 strangers must have given way by the time its request is read.
  const std::vector<Case> cases{
      {"a few, as a browser's speculative connections", 3},
      {"more than the listener reads at once", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Visit> script;
    for (std::size_t i = 0; i < c.strangers; ++i)
      script.push_back(i % 2 == 0 ? silent : stalled);
    script.push_back(get(callback + "?code=right&state={state}"));
    // Both limits are equal, so no stranger is dropped for its own slowness before the wait as a
    // whole would run out. A listener that read one connection after another would fail here.
    const auto outcome = sign_in(script, {.total = 20s, .per_connection = 20s});
    EXPECT_EQ(outcome.code.ok() ? outcome.code.value() : "<failed> " + outcome.code.error(),
              "right");
    std::vector<std::string> pages(c.strangers, "");
    pages.push_back(kSignedIn);
    std::vector<std::string> got;
    for (const auto& answer : outcome.answers)
      got.push_back(page_message(answer));
    EXPECT_EQ(got, pages);
  }
}

// The messages are for the user; the kind is what code can branch on. A refusal reported by the
// redirect and a redirect without a code must stay distinguishable.
TEST(WaitForOAuthCallback, KindsTellTheCallerWhatHappened) {
  const CallbackWaitLimits limits{.total = 10s, .per_connection = 300ms};
  EXPECT_EQ(sign_in({get("/oauth/google/callback?error=access_denied&state={state}")}, limits)
                .code.error_kind(),
            ErrorKind::auth_refused);
  EXPECT_EQ(sign_in({get("/oauth/google/callback?state={state}")}, limits).code.error_kind(),
            ErrorKind::protocol);
}

TEST(WaitForOAuthCallback, GivesUpWhenNoBrowserComesBack) {
  // The empty script still starts the browser, which then makes no connection, so nothing but the
  // total limit can end the wait.
  const auto outcome = sign_in({}, {.total = 1s, .per_connection = 300ms});
  ASSERT_FALSE(outcome.code.ok());
  EXPECT_EQ(outcome.code.error(), "Tempo esgotado aguardando login Google no navegador.");
  EXPECT_EQ(outcome.code.error_kind(), ErrorKind::timed_out);
  // The lower bound catches a wait that gives up early; the upper one leaves two seconds of slack
  // for a busy machine.
  EXPECT_GE(outcome.took, 1s);
  EXPECT_LT(outcome.took, 3s);
}

TEST(WaitForOAuthCallback, AnIdleConnectionNeverHoldsPastTheDeadline) {
  // The limit per connection is far longer than the total on purpose. If the wait let an open
  // connection use up its own limit, it would take about 10 s and miss the 3 s bound.
  const auto outcome = sign_in({{Visit::Kind::idle, {}}}, {.total = 500ms, .per_connection = 10s});
  ASSERT_FALSE(outcome.code.ok());
  EXPECT_EQ(outcome.code.error(), "Tempo esgotado aguardando login Google no navegador.");
  EXPECT_LT(outcome.took, 3s);
  EXPECT_EQ(outcome.answers, std::vector<std::string>{""});
}

// Calls the wait directly, because sign_in always supplies an opener that works on its URL. The
// opener's message quotes the full address, and the expected error has it cut before the '?',
// which keeps the state out of the text.
TEST(WaitForOAuthCallback, ABrowserThatCannotStartEndsTheWaitWithoutTheState) {
  auto listener = open_oauth_callback_listener(std::nullopt);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const std::string redirect = listener->redirect_uri;
  const std::string url = "https://accounts.example.com/auth?state=the-state&x=1";
  const auto code = wait_for_oauth_callback(
      std::move(listener->socket), listener->path, "the-state", url,
      [](std::string_view address) {
        return Result<void>(fail(fmt::format("não foi possível abrir {}: sem navegador", address)));
      },
      {.total = 10s, .per_connection = 300ms});
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error(), "Não foi possível abrir o navegador: não foi possível abrir "
                          "https://accounts.example.com/auth: sem navegador");
  EXPECT_TRUE(open_oauth_callback_listener(redirect).ok()) << "port still taken";
}

} // namespace
} // namespace kalvo::google
