#include "modules/sync/testing/fetch_cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/test_ca.h"
#include "tests/support/test_server_socket.h"

namespace kalvo::sync::testing {
namespace {

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Follows the server's side of the conversation response by response: a line ending in a
// literal's announcement goes on after the literal's bytes.
class ResponseCounter {
public:
  // Feeds bytes; answers how many of them belong up to the end of the `stop_after`-th FETCH
  // response when it ends inside them, otherwise none.
  std::optional<std::size_t> feed(std::string_view bytes, std::optional<std::size_t> stop_after) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (literal_left_ > 0) {
        --literal_left_;
        continue;
      }
      line_ += bytes[i];
      if (!line_.ends_with("\r\n"))
        continue;
      std::string_view line(line_.data(), line_.size() - 2);
      if (at_response_start_) {
        is_fetch_ = is_fetch_head(line);
        if (!line.starts_with("* ") && !line.starts_with("+"))
          answered_.emplace_back(line.substr(0, line.find(' ')));
      }
      if (auto literal = announced_literal(line)) {
        literal_left_ = *literal;
        at_response_start_ = false;
      } else {
        at_response_start_ = true;
        if (is_fetch_ && ++fetches_ == stop_after)
          return i + 1;
      }
      line_.clear();
    }
    return std::nullopt;
  }
  std::size_t fetches() const { return fetches_; }
  // Whether the tagged answer of `tag` has been fed.
  bool answered(std::string_view tag) const {
    return std::find(answered_.begin(), answered_.end(), tag) != answered_.end();
  }

private:
  static bool is_fetch_head(std::string_view line) {
    if (!line.starts_with("* "))
      return false;
    std::size_t i = 2;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
      ++i;
    return i > 2 && line.substr(i).starts_with(" FETCH ");
  }
  static std::optional<std::size_t> announced_literal(std::string_view line) {
    if (!line.ends_with('}'))
      return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos)
      return std::nullopt;
    std::size_t value = 0;
    for (char c : line.substr(open + 1, line.size() - open - 2)) {
      if (c == '+')
        continue;
      if (c < '0' || c > '9')
        return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
  }

  std::string line_;
  std::size_t literal_left_ = 0;
  bool at_response_start_ = true;
  bool is_fetch_ = false;
  std::size_t fetches_ = 0;
  std::vector<std::string> answered_;
};

bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

} // namespace

struct FetchCuttingRelay::State {
  int server_port = 0;
  RelayCut cut = RelayCut::never;
  std::size_t cut_after = 0;
  std::optional<CommandCut> command_cut;
  std::optional<ServerLineHold> line_hold;
  std::size_t server_lines = 0;
  bool holding = false;
  Fd listener;
  Fd wake{::eventfd(0, EFD_CLOEXEC)};
  test_support::SslContextPtr server_tls;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool done = false;
  std::string failure;
  std::vector<std::string> client_lines;
  std::size_t fetches = 0;
  std::size_t connections = 0;

  void finish(std::string why = {}) {
    {
      std::lock_guard guard(mutex);
      if (failure.empty())
        failure = std::move(why);
      done = true;
    }
    changed.notify_all();
  }

  // Waits until `fd` (or the stop signal) is readable; false when stopped.
  bool wait_readable(int fd) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0)
      return false;
    return (watched[1].revents & POLLIN) == 0;
  }

  SslPtr connect_server(Fd& socket_fd) {
    socket_fd.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server_port));
    if (socket_fd.fd < 0 ||
        ::connect(socket_fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return nullptr;
    static SSL_CTX* const client_tls = [] {
      SSL_CTX* context = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
      SSL_CTX_load_verify_locations(
          context, test_support::test_ca().ca_certificate.string().c_str(), nullptr);
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      return context;
    }();
    SslPtr ssl(SSL_new(client_tls));
    if (!ssl || SSL_set_fd(ssl.get(), socket_fd.fd) != 1 ||
        SSL_set_tlsext_host_name(ssl.get(), "localhost") != 1 ||
        SSL_set1_host(ssl.get(), "localhost") != 1 || SSL_connect(ssl.get()) != 1)
      return nullptr;
    return ssl;
  }

  void run() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    for (bool first = true;; first = false) {
      if (!wait_readable(listener.fd))
        return finish();
      Fd client_fd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      {
        std::lock_guard guard(mutex);
        ++connections;
      }
      if (line_hold) {
        // Every connection is the client's next one, relayed and counted alike.
        const Ending ending = relay(client_fd, true);
        if (ending.stopped || !hang_up(client_fd))
          return finish(ending.failure);
        continue;
      }
      if (first) {
        const Ending ending = relay(client_fd, true);
        finish(ending.failure);
        if (ending.stopped || !hang_up(client_fd) || !command_cut)
          return;
      } else if (command_cut->pass_later_connections) {
        if (relay(client_fd, false).stopped || !hang_up(client_fd))
          return;
      }
      // A later connection that is not passed on is closed here, as it came.
    }
  }

  // Ends the client's side the way a server closes: the client reads everything passed to it,
  // then the end. Closing a socket that still holds unread bytes of the client's (a command sent
  // meanwhile) would send a reset instead, and a reset throws away what was written but not yet
  // delivered, so what the client got before the cut would depend on timing. The relay
  // half-closes and reads on, discarding, until the client hangs up or connects again; false when
  // the relay is stopped meanwhile.
  bool hang_up(Fd& client_fd) {
    if (client_fd.fd < 0)
      return true;
    ::shutdown(client_fd.fd, SHUT_WR);
    char discarded[16384];
    for (;;) {
      pollfd watched[3] = {
          {client_fd.fd, POLLIN, 0}, {listener.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
      if (::poll(watched, 3, -1) < 0 || (watched[2].revents & POLLIN))
        return false;
      if (watched[1].revents & POLLIN)
        return true;
      if (::read(client_fd.fd, discarded, sizeof discarded) <= 0)
        return true;
    }
  }

  struct Ending {
    // The relay is being destroyed.
    bool stopped = false;
    // What went wrong in the relay itself.
    std::string failure;
  };

  // Passes one connection through until either side ends it or the cut, when `cutting`.
  Ending relay(Fd& client_fd, bool cutting) {
    SslPtr client(SSL_new(server_tls.get()));
    if (client_fd.fd < 0 || !client || SSL_set_fd(client.get(), client_fd.fd) != 1 ||
        SSL_accept(client.get()) != 1)
      return {.failure = "relay: TLS handshake with the client failed"};
    Fd server_fd;
    SslPtr server = connect_server(server_fd);
    if (!server)
      return {.failure = "relay: no verified TLS connection to the server"};
    // Records that carry no data (session tickets) must not leave a read waiting for data.
    SSL_clear_mode(client.get(), SSL_MODE_AUTO_RETRY);
    SSL_clear_mode(server.get(), SSL_MODE_AUTO_RETRY);

    ResponseCounter counter;
    std::size_t commands_seen = 0;
    // Lines of the server's answer left to pass before an answer_lines cut; none before it is
    // armed.
    std::optional<std::size_t> answer_left;
    std::string client_pending;
    // With a cut after FETCH responses the server gets the client's commands one at a time: a
    // line that comes while a UID FETCH is unanswered waits until its tagged answer has been
    // passed to the client. A server may hold back the tagged answers of pipelined commands
    // until the later ones are done; answered in turn, the n-th FETCH response falls at the same
    // place of the conversation in every run, however far ahead the client sends.
    const bool in_turn = cutting && cut == RelayCut::after_fetch_responses;
    std::optional<std::string> unanswered_fetch;
    std::deque<std::string> held;
    const auto pass_to_server = [&](const std::string& line) {
      if (in_turn && line.find(" UID FETCH ") != std::string::npos)
        unanswered_fetch = line.substr(0, line.find(' '));
      return write_all(server.get(), line);
    };
    const auto pass_held = [&] {
      while (!held.empty() && !unanswered_fetch) {
        if (!pass_to_server(held.front()))
          return false;
        held.pop_front();
      }
      return true;
    };
    char buffer[16384];
    for (;;) {
      const bool client_ready = SSL_pending(client.get()) > 0;
      const bool server_ready = SSL_pending(server.get()) > 0;
      pollfd watched[3] = {
          {client_fd.fd, POLLIN, 0}, {server_fd.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
      if (!client_ready && !server_ready) {
        if (::poll(watched, 3, -1) < 0 || (watched[2].revents & POLLIN))
          return {.stopped = true, .failure = {}};
      }
      if (client_ready || (watched[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const int n = SSL_read(client.get(), buffer, sizeof buffer);
        if (n <= 0) {
          if (SSL_get_error(client.get(), n) == SSL_ERROR_WANT_READ)
            continue;
          return {};
        }
        client_pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        std::size_t passed = 0;
        while ((end = client_pending.find("\r\n", passed)) != std::string::npos) {
          std::string line = client_pending.substr(passed, end - passed);
          const bool logout = line.ends_with(" LOGOUT");
          const bool at_cut_command = cutting && command_cut && command_cut->nth > 0 &&
                                      line.find(command_cut->text) != std::string::npos &&
                                      ++commands_seen == command_cut->nth;
          {
            std::lock_guard guard(mutex);
            client_lines.push_back(line);
          }
          if (at_cut_command && command_cut->answer_lines > 0)
            answer_left = command_cut->answer_lines;
          else if ((logout && cutting && cut == RelayCut::at_logout) || at_cut_command)
            return {};
          held.push_back(client_pending.substr(passed, end + 2 - passed));
          if (!pass_held())
            return {};
          passed = end + 2;
        }
        client_pending.erase(0, passed);
      }
      if (server_ready || (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const int n = SSL_read(server.get(), buffer, sizeof buffer);
        if (n <= 0) {
          if (SSL_get_error(server.get(), n) == SSL_ERROR_WANT_READ)
            continue;
          return {};
        }
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (line_hold) {
          std::lock_guard guard(mutex);
          if (holding)
            continue;
          std::size_t kept = bytes.size();
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n' && ++server_lines == line_hold->nth) {
              // The held line starts after the previous line's end.
              const std::size_t previous =
                  i == 0 ? std::string_view::npos : bytes.rfind('\n', i - 1);
              kept = previous == std::string_view::npos ? 0 : previous + 1;
              holding = true;
              break;
            }
          }
          if (!write_all(client.get(), bytes.substr(0, kept)))
            return {};
          if (holding)
            changed.notify_all();
          continue;
        }
        if (answer_left) {
          std::size_t end = bytes.size();
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n' && --*answer_left == 0) {
              end = i + 1;
              break;
            }
          }
          if (!write_all(client.get(), bytes.substr(0, end)))
            return {};
          if (*answer_left == 0)
            return {};
          continue;
        }
        const auto stop = counter.feed(bytes, cutting && cut == RelayCut::after_fetch_responses
                                                  ? std::optional(cut_after)
                                                  : std::nullopt);
        {
          std::lock_guard guard(mutex);
          fetches = counter.fetches();
        }
        if (!write_all(client.get(), bytes.substr(0, stop.value_or(bytes.size()))))
          return {};
        if (stop)
          return {};
        if (unanswered_fetch && counter.answered(*unanswered_fetch)) {
          unanswered_fetch.reset();
          if (!pass_held())
            return {};
        }
      }
    }
  }
};

FetchCuttingRelay::FetchCuttingRelay(int server_port, RelayCut cut, std::size_t fetch_responses)
    : state_(std::make_unique<State>()) {
  state_->cut = cut;
  state_->cut_after = fetch_responses;
  start(server_port);
}

FetchCuttingRelay::FetchCuttingRelay(int server_port, CommandCut cut)
    : state_(std::make_unique<State>()) {
  state_->command_cut = std::move(cut);
  start(server_port);
}

FetchCuttingRelay::FetchCuttingRelay(int server_port, ServerLineHold hold)
    : state_(std::make_unique<State>()) {
  state_->line_hold = hold;
  start(server_port);
}

bool FetchCuttingRelay::held() const {
  std::lock_guard guard(state_->mutex);
  return state_->holding;
}

std::size_t FetchCuttingRelay::server_lines() const {
  std::lock_guard guard(state_->mutex);
  return state_->server_lines;
}

void FetchCuttingRelay::start(int server_port) {
  state_->server_port = server_port;
  state_->server_tls =
      test_support::make_tls_server_context(test_support::test_ca().localhost, "relay");
  const auto listener = test_support::listen_on_loopback(1, "relay");
  state_->listener.fd = listener.fd;
  port_ = listener.port;
  if (state_->wake.fd < 0)
    throw std::runtime_error("relay: no eventfd");
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

FetchCuttingRelay::~FetchCuttingRelay() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wake.fd, &one, sizeof one);
  state_->thread.join();
}

bool FetchCuttingRelay::wait_done(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->done; });
}

std::vector<std::string> FetchCuttingRelay::client_lines() const {
  std::lock_guard guard(state_->mutex);
  return state_->client_lines;
}

std::size_t FetchCuttingRelay::connections() const {
  std::lock_guard guard(state_->mutex);
  return state_->connections;
}

std::size_t FetchCuttingRelay::fetch_responses() const {
  std::lock_guard guard(state_->mutex);
  return state_->fetches;
}

std::string FetchCuttingRelay::failure() const {
  std::lock_guard guard(state_->mutex);
  return state_->failure;
}

} // namespace kalvo::sync::testing
