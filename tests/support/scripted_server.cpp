#include "tests/support/scripted_server.h"

#include "tests/support/test_server_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kalvo::test_support {
namespace {

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 300)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  if (bytes.size() > 300)
    out += "...";
  return out;
}

} // namespace

std::vector<ScriptStep> script(std::initializer_list<std::string_view> lines) {
  std::vector<ScriptStep> steps;
  for (std::string_view line : lines) {
    const bool client = line.starts_with("C:");
    if (!client && !line.starts_with("S:"))
      throw std::invalid_argument("script line without C: or S:: " + std::string(line));
    std::string_view text = line.substr(2);
    if (text.starts_with(' '))
      text.remove_prefix(1);
    if (client)
      steps.push_back({ScriptStep::Kind::expect, std::string(text), 1});
    else
      steps.push_back({ScriptStep::Kind::send, std::string(text) + "\r\n", 1});
  }
  return steps;
}

std::vector<ScriptStep> operator+(std::vector<ScriptStep> first, std::vector<ScriptStep> more) {
  for (auto& step : more)
    first.push_back(std::move(step));
  return first;
}

ScriptStep send_raw(std::string bytes, std::size_t repeat) {
  return {ScriptStep::Kind::send, std::move(bytes), repeat};
}

ScriptStep stall() {
  return {ScriptStep::Kind::stall, {}, 1};
}

ScriptStep hang_up() {
  return {ScriptStep::Kind::hang_up, {}, 1};
}

ScriptStep call(std::function<void()> action) {
  return {ScriptStep::Kind::call, {}, 1, std::move(action)};
}

struct ScriptedServer::State {
  std::vector<ScriptStep> steps;
  SslContextPtr tls;
  int listener = -1;
  int wake = -1;
  int connection = -1;
  std::atomic<bool> stopping{false};
  std::thread worker;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool done = false;
  bool hung_up = false;
  std::string failure;
  std::string received;

  ~State() {
    if (listener >= 0)
      ::close(listener);
    if (wake >= 0)
      ::close(wake);
  }

  void fail(std::string text) {
    std::lock_guard lock(mutex);
    if (failure.empty())
      failure = std::move(text);
  }

  void record(const char* data, std::size_t size) {
    std::lock_guard lock(mutex);
    received.append(data, size);
  }

  // Waits until the socket is readable or the server stops; false when it stops.
  bool wait_readable(int fd) const {
    for (;;) {
      pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0)
        continue;
      if (watched[1].revents != 0)
        return false;
      if (watched[0].revents != 0)
        return true;
    }
  }

  // Reads more bytes into `buffer`; false at the end of the connection or when stopping.
  bool read_more(SSL* ssl, int fd, std::string& buffer) {
    char chunk[16 * 1024];
    for (;;) {
      if (SSL_pending(ssl) == 0 && !wait_readable(fd))
        return false;
      const int got = SSL_read(ssl, chunk, sizeof chunk);
      if (got > 0) {
        record(chunk, static_cast<std::size_t>(got));
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      const int error = SSL_get_error(ssl, got);
      if (error == SSL_ERROR_WANT_READ)
        continue;
      ERR_clear_error();
      std::lock_guard lock(mutex);
      hung_up = true;
      return false;
    }
  }

  bool write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      const int sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (sent <= 0) {
        ERR_clear_error();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void run() {
    // A client that went away turns a write into an error for this thread instead of ending the
    // test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    if (wait_readable(listener)) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        {
          std::lock_guard lock(mutex);
          connection = fd;
        }
        serve(fd);
        std::lock_guard lock(mutex);
        connection = -1;
        ::close(fd);
      }
    }
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }

  void serve(int fd) {
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(tls.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
      char text[256] = "no detail";
      if (unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
      ERR_clear_error();
      fail(std::string("TLS handshake failed: ") + text);
      return;
    }
    std::string buffer;
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const ScriptStep& step = steps[index];
      switch (step.kind) {
      case ScriptStep::Kind::expect: {
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
          if (!read_more(ssl.get(), fd, buffer)) {
            fail("expected \"C: " + printable(step.bytes) + "\", the connection ended after \"" +
                 printable(buffer) + "\"");
            return;
          }
        }
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        if (line != step.bytes) {
          fail("expected \"C: " + printable(step.bytes) + "\", got \"C: " + printable(line) + "\"");
          return;
        }
        break;
      }
      case ScriptStep::Kind::send:
        for (std::size_t i = 0; i < step.repeat; ++i) {
          if (stopping || !write_all(ssl.get(), step.bytes))
            return;
        }
        break;
      case ScriptStep::Kind::stall:
        while (read_more(ssl.get(), fd, buffer)) {
        }
        return;
      case ScriptStep::Kind::hang_up:
        return;
      case ScriptStep::Kind::call:
        step.action();
        break;
      }
    }
    // The script is over: the client may only hang up now.
    if (!buffer.empty()) {
      fail("unexpected bytes after the script: \"" + printable(buffer) + "\"");
      return;
    }
    std::string extra;
    if (read_more(ssl.get(), fd, extra))
      fail("unexpected bytes after the script: \"" + printable(extra) + "\"");
  }
};

ScriptedServer::ScriptedServer(const TestCertificate& certificate, std::vector<ScriptStep> steps,
                               ScriptedServerOptions options)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.steps = std::move(steps);
  state.tls = make_tls_server_context(certificate, "scripted server", options.max_tls_version);

  state.wake = ::eventfd(0, EFD_CLOEXEC);
  if (state.wake < 0)
    throw std::runtime_error("scripted server: eventfd failed");
  const LoopbackListener listener = listen_on_loopback(8, "scripted server");
  state.listener = listener.fd;
  port_ = listener.port;
  state.worker = std::thread([&state] { state.run(); });
}

ScriptedServer::~ScriptedServer() {
  State& state = *state_;
  state.stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(state.wake, &one, sizeof one);
  {
    std::lock_guard lock(state.mutex);
    // Ends a write blocked on a client that reads nothing.
    if (state.connection >= 0)
      ::shutdown(state.connection, SHUT_RDWR);
  }
  state.worker.join();
}

bool ScriptedServer::wait_done(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->done; });
}

std::string ScriptedServer::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

std::string ScriptedServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool ScriptedServer::client_hung_up() const {
  std::lock_guard lock(state_->mutex);
  return state_->hung_up;
}

} // namespace kalvo::test_support
