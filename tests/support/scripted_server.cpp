/*
 * Plays a script of expected and sent lines against one client connection, over TLS on a loopback
 * socket or over an in-memory pipe. Both servers run the same player on a worker thread: it
 * numbers the script's tags, then takes the steps in order through the transport's reads and
 * writes, and stops at the first line that differs. What the client sent, the first failure and
 * the hang-up are kept under the player's mutex for the test's thread to read. The destructors
 * wake a waiting worker before they join it.
 */
#include "tests/support/scripted_server.h"

#include "tests/support/test_server_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/failure_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kalvo::test_support {
namespace {

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// Makes bytes fit for a failure text: a CR becomes "\x0d", and input beyond 300 bytes is cut and
// marked with "...".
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

// "C: A1 NOOP" becomes an expected "A1 NOOP", without a line end because the player strips it
// before comparing; "S: A1 OK" becomes the bytes "A1 OK\r\n".
std::vector<ScriptStep> script(std::initializer_list<std::string_view> lines) {
  std::vector<ScriptStep> steps;
  for (std::string_view line : lines) {
    const bool client = line.starts_with("C:");
    if (!client && !line.starts_with("S:"))
      throw std::invalid_argument("script line without C: or S:: " + std::string(line));
    std::string_view text = line.substr(2);
    // Only one space belongs to the notation; a second one is part of the line, so "S:  x" sends "
    // x".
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

// The bytes go out as given, with no line end added, so a step can send part of a line or, through
// `repeat`, a very long answer.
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

// Replaces each leading "A*" with a number. Commands count up and answers take the oldest command
// still unanswered: "C: A* NOOP", "C: A* CHECK", "S: A* OK" become A1, A2 and A1. Lines that don't
// start with a tag stay as they are.
std::vector<ScriptStep> number_tags(std::vector<ScriptStep> steps) {
  // The number of an IMAP tag "A{n}" at the start of a line, when the line has one.
  const auto tag_number = [](std::string_view line) -> std::optional<unsigned long> {
    if (line.size() < 2 || line[0] != 'A')
      return std::nullopt;
    std::size_t end = 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
      ++end;
    // The digits must be followed by a space, a CR or the end: "A12 OK" gives 12, while "AUTH" and
    // "A1B" have no tag.
    if (end == 1 || (end < line.size() && line[end] != ' ' && line[end] != '\r'))
      return std::nullopt;
    return std::stoul(std::string(line.substr(1, end - 1)));
  };
  const auto placeholder = [](std::string_view line) {
    return line.starts_with("A*") && (line.size() == 2 || line[2] == ' ' || line[2] == '\r');
  };
  unsigned long last = 0;
  std::deque<unsigned long> unanswered;
  for (ScriptStep& step : steps) {
    if (step.kind == ScriptStep::Kind::expect) {
      if (placeholder(step.bytes)) {
        step.bytes.replace(0, 2, "A" + std::to_string(++last));
        unanswered.push_back(last);
      } else if (const auto number = tag_number(step.bytes)) {
        // A number written out moves the counter too: after "A7 NOOP" the next "A*" command is A8.
        last = *number;
        unanswered.push_back(last);
      }
    } else if (step.kind == ScriptStep::Kind::send) {
      if (placeholder(step.bytes)) {
        if (unanswered.empty())
          throw std::invalid_argument("script answers \"A*\" with no command left to answer: " +
                                      step.bytes);
        step.bytes.replace(0, 2, "A" + std::to_string(unanswered.front()));
        unanswered.pop_front();
      } else if (const auto number = tag_number(step.bytes)) {
        // An answer with a written number may come out of order; its command leaves the queue
        // wherever it stands, so a later "A*" answer doesn't take it again.
        std::erase(unanswered, *number);
      }
    }
  }
  return steps;
}

namespace {

// What both servers share: the script, what the client sent and how the conversation ended. The
// transports supply the reads and writes.
struct Player {
  // Complete before the worker starts and not changed afterwards, so the player reads the steps
  // without the lock.
  std::vector<ScriptStep> steps;
  std::atomic<bool> stopping{false};

  // Guards the four fields below, which the worker writes while the test's thread may read them.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool done = false;
  bool hung_up = false;
  std::string failure;
  std::string received;

  explicit Player(std::vector<ScriptStep> script) : steps(number_tags(std::move(script))) {}
  virtual ~Player() = default;

  // Reads more bytes into `buffer` and records them; false at the end of the connection (with
  // `hung_up` set) or when stopping.
  virtual bool read_more(std::string& buffer) = 0;
  // False when the connection takes no more bytes; the player then ends the script without
  // recording a failure.
  virtual bool write_all(std::string_view bytes) = 0;

  // Keeps the first failure only, since a later one may just follow from it.
  void fail(std::string text) {
    std::lock_guard lock(mutex);
    if (failure.empty())
      failure = std::move(text);
  }

  void record(const char* data, std::size_t size) {
    std::lock_guard lock(mutex);
    received.append(data, size);
  }

  void client_ended() {
    std::lock_guard lock(mutex);
    hung_up = true;
  }

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }

  // The predicate also covers a worker that finished before the wait began; false means that the
  // time ran out first.
  bool wait_done(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done; });
  }

  // Runs on the worker's thread. Returning early leaves the remaining steps unplayed, and the
  // transport then closes its side.
  void play() {
    std::string buffer;
    for (std::size_t index = 0; index < steps.size(); ++index) {
      const ScriptStep& step = steps[index];
      switch (step.kind) {
      case ScriptStep::Kind::expect: {
        std::size_t end;
        // One read may bring half a line or several lines, so it reads only while the buffer holds
        // no complete line and leaves the rest for later steps.
        while ((end = buffer.find("\r\n")) == std::string::npos) {
          if (!read_more(buffer)) {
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
          // Checked before each repetition, so that a step with a huge `repeat` ends soon after
          // the server is told to stop.
          if (stopping || !write_all(step.bytes))
            return;
        }
        break;
      case ScriptStep::Kind::stall:
        // Keeps taking and recording what the client sends, without answering, until the client
        // goes or the server stops.
        while (read_more(buffer)) {
        }
        return;
      case ScriptStep::Kind::hang_up:
        return;
      case ScriptStep::Kind::call:
        // Called on the worker's thread with no lock held, so the action may ask the server for
        // what it has received so far.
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
    // Waits for the client to hang up or the server to stop; either one ends the script without a
    // failure.
    if (read_more(extra))
      fail("unexpected bytes after the script: \"" + printable(extra) + "\"");
  }
};

} // namespace

// The TLS transport. The worker alone uses `ssl`; `connection` is shared with the destructor under
// the player's mutex.
struct ScriptedServer::State final : Player {
  SslContextPtr tls;
  int listener = -1;
  // An eventfd that is written once and not read back, so it stays readable and every wait after
  // the stop returns at once.
  int wake = -1;
  int connection = -1;
  SSL* ssl = nullptr;
  std::thread worker;

  using Player::Player;

  ~State() override {
    if (listener >= 0)
      ::close(listener);
    if (wake >= 0)
      ::close(wake);
  }

  // Waits until the socket is readable or the server stops; false when it stops.
  bool wait_readable(int fd) const {
    for (;;) {
      pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      // A poll cut short by a signal is simply tried again.
      if (::poll(watched, 2, -1) < 0)
        continue;
      // Looked at before the socket, so a stop wins even when the client has more bytes waiting.
      if (watched[1].revents != 0)
        return false;
      if (watched[0].revents != 0)
        return true;
    }
  }

  bool read_more(std::string& buffer) override {
    char chunk[16 * 1024];
    for (;;) {
      // Bytes that OpenSSL has already decrypted no longer show on the socket; polling for them
      // could wait forever.
      if (SSL_pending(ssl) == 0 && !wait_readable(connection))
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
      // OpenSSL's error queue belongs to the thread, and an entry left in it would distort the
      // result of a later SSL_get_error.
      ERR_clear_error();
      client_ended();
      return false;
    }
  }

  bool write_all(std::string_view bytes) override {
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
      // Takes a single client; the listener is not accepted from again.
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Each script line goes out as its own write: without this, every small answer after
        // the first waits for the client's delayed acknowledgement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
          std::lock_guard lock(mutex);
          // Published under the lock so that the destructor can shut the socket down while this
          // thread is blocked on it.
          connection = fd;
        }
        serve(fd);
        // Held over the reset and the close, so the destructor can't shut down a descriptor number
        // that has already been reused. The block ends before finish(), which takes the same
        // mutex.
        std::lock_guard lock(mutex);
        connection = -1;
        ::close(fd);
      }
    }
    finish();
  }

  void serve(int fd) {
    // Frees only the TLS state: SSL_set_fd doesn't hand over the descriptor, which run() closes.
    std::unique_ptr<SSL, SslDeleter> owned(SSL_new(tls.get()));
    if (!owned || SSL_set_fd(owned.get(), fd) != 1 || SSL_accept(owned.get()) != 1) {
      char text[256] = "no detail";
      // Zero means that OpenSSL queued no error, as when the client just closes the socket; the
      // text then stays "no detail".
      if (unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
      ERR_clear_error();
      fail(std::string("TLS handshake failed: ") + text);
      return;
    }
    ssl = owned.get();
    play();
    ssl = nullptr;
  }
};

ScriptedServer::ScriptedServer(const TestCertificate& certificate, std::vector<ScriptStep> steps,
                               ScriptedServerOptions options)
    : state_(std::make_unique<State>(std::move(steps))) {
  State& state = *state_;
  state.tls = make_tls_server_context(certificate, "scripted server", options.max_tls_version);

  state.wake = ::eventfd(0, EFD_CLOEXEC);
  if (state.wake < 0)
    throw std::runtime_error("scripted server: eventfd failed");
  const LoopbackListener listener = listen_on_loopback(8, "scripted server");
  state.listener = listener.fd;
  port_ = listener.port;
  // Started last, because the worker uses the TLS context, the eventfd and the listener without a
  // lock.
  state.worker = std::thread([&state] { state.run(); });
}

ScriptedServer::~ScriptedServer() {
  State& state = *state_;
  state.stopping = true;
  const std::uint64_t one = 1;
  // Adds 1 to the eventfd's counter, which makes it readable and ends the worker's poll.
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
  return state_->wait_done(timeout);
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

namespace {

using Clock = std::chrono::steady_clock;

// What each direction holds before its writer waits, as a socket's buffers would: a server that
// sends without end fills the client's memory no faster than the client reads.
constexpr std::size_t kPipeCapacity = 256 * 1024;

// The two directions of one in-memory connection, each closed by its own side.
struct Pipe {
  std::mutex mutex;
  // Serves readers and writers of both directions, who wait for different things, hence notify_all
  // throughout.
  std::condition_variable changed;
  bool connected = false;
  std::string to_server;
  std::string to_client;
  bool client_closed = false;
  bool server_closed = false;
  bool stopping = false;
};

// The client's end, as net's TLS stream behaves over a socket: reads wait up to the read limit,
// a peer that closed ends the stream (and takes written bytes as a socket's buffer would), and
// the texts are net's.
class PipeStream final : public net::ByteStream {
public:
  PipeStream(std::shared_ptr<Pipe> pipe, std::string host, net::TimeLimits limits)
      : pipe_(std::move(pipe)), host_(std::move(host)), limits_(limits) {}
  ~PipeStream() override { close(); }

  // Bytes already in the pipe are handed over before the end of the stream is reported, even when
  // the server has closed.
  Result<std::size_t> read_some(char* buffer, std::size_t size) override {
    std::unique_lock lock(pipe_->mutex);
    if (pipe_->client_closed)
      return fail(ErrorKind::network, "A conexão já foi encerrada.");
    const bool ready = pipe_->changed.wait_until(lock, Clock::now() + limits_.io, [&] {
      return !pipe_->to_client.empty() || pipe_->server_closed;
    });
    if (!ready)
      return fail(ErrorKind::timed_out, fmt::format("Tempo esgotado na conexão com {}.", host_));
    // The wait ended with nothing to read, so the server has closed: 0 marks the end of the
    // stream.
    if (pipe_->to_client.empty())
      return std::size_t{0};
    const std::size_t taken = std::min(size, pipe_->to_client.size());
    pipe_->to_client.copy(buffer, taken);
    pipe_->to_client.erase(0, taken);
    // Wakes a server that waits for room in this direction.
    pipe_->changed.notify_all();
    return taken;
  }

  // Sends in pieces as room appears: 300 KiB into an empty pipe goes as 256 KiB, then up to 44 KiB
  // once the server has read. The time limit starts anew for each piece. After the server closes,
  // the rest is dropped and the call still succeeds.
  Result<void> write_all(std::string_view bytes) override {
    std::unique_lock lock(pipe_->mutex);
    if (pipe_->client_closed)
      return fail(ErrorKind::network, "A conexão já foi encerrada.");
    while (!bytes.empty() && !pipe_->server_closed) {
      const bool room = pipe_->changed.wait_until(lock, Clock::now() + limits_.io, [&] {
        return pipe_->to_server.size() < kPipeCapacity || pipe_->server_closed;
      });
      if (!room)
        return fail(ErrorKind::timed_out, fmt::format("Tempo esgotado na conexão com {}.", host_));
      if (pipe_->server_closed)
        break;
      // The wait guarantees a size below the capacity, so the subtraction can't wrap and each
      // round moves at least one byte.
      const std::size_t taken = std::min(bytes.size(), kPipeCapacity - pipe_->to_server.size());
      pipe_->to_server.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      pipe_->changed.notify_all();
    }
    return {};
  }

  // May be called again, as the destructor does. Bytes already written stay in the pipe for the
  // server to read.
  void close() override {
    {
      std::lock_guard lock(pipe_->mutex);
      pipe_->client_closed = true;
    }
    pipe_->changed.notify_all();
  }

  bool is_open() const override {
    std::lock_guard lock(pipe_->mutex);
    return !pipe_->client_closed;
  }

private:
  std::shared_ptr<Pipe> pipe_;
  std::string host_;
  net::TimeLimits limits_;
};

class PipeConnector final : public net::StreamConnector {
public:
  explicit PipeConnector(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}

  Result<std::unique_ptr<net::ByteStream>> connect(std::string_view host, std::uint16_t port,
                                                   net::TimeLimits limits) const override {
    {
      std::lock_guard lock(pipe_->mutex);
      // The pipe carries one connection: a second attempt, or one after the stop, fails like a
      // refused port.
      if (pipe_->connected || pipe_->stopping)
        return fail(ErrorKind::network, fmt::format("Falha ao conectar a {}:{}: {}", host, port,
                                                    common::describe_errno(ECONNREFUSED)));
      pipe_->connected = true;
    }
    pipe_->changed.notify_all();
    return std::unique_ptr<net::ByteStream>(
        std::make_unique<PipeStream>(pipe_, std::string(host), limits));
  }

private:
  std::shared_ptr<Pipe> pipe_;
};

} // namespace

struct InProcessServer::State final : Player {
  // Shared with the client's end, which may outlive the server.
  std::shared_ptr<Pipe> pipe = std::make_shared<Pipe>();
  // Declared after `pipe`, since it is initialised from it.
  PipeConnector connector{pipe};
  std::thread worker;

  using Player::Player;

  bool read_more(std::string& buffer) override {
    std::unique_lock lock(pipe->mutex);
    pipe->changed.wait(
        lock, [&] { return !pipe->to_server.empty() || pipe->client_closed || pipe->stopping; });
    if (!pipe->to_server.empty()) {
      std::string taken = std::move(pipe->to_server);
      // A moved-from string has no specified content; the direction must be empty before the
      // client may write again.
      pipe->to_server.clear();
      // Released before record() takes the player's mutex, so the two locks are not held together.
      lock.unlock();
      pipe->changed.notify_all();
      record(taken.data(), taken.size());
      buffer += taken;
      return true;
    }
    // A stop is not the client's doing, so `hung_up` stays false.
    if (pipe->stopping)
      return false;
    lock.unlock();
    client_ended();
    return false;
  }

  // Unlike the client's write, this one fails once the other side has closed, which ends the
  // script.
  bool write_all(std::string_view bytes) override {
    std::unique_lock lock(pipe->mutex);
    while (!bytes.empty()) {
      pipe->changed.wait(lock, [&] {
        return pipe->to_client.size() < kPipeCapacity || pipe->client_closed || pipe->stopping;
      });
      if (pipe->client_closed || pipe->stopping)
        return false;
      const std::size_t taken = std::min(bytes.size(), kPipeCapacity - pipe->to_client.size());
      pipe->to_client.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      pipe->changed.notify_all();
    }
    return true;
  }

  void run() {
    bool connected = false;
    {
      std::unique_lock lock(pipe->mutex);
      // Also wakes on the stop, so a server that no client ever reached can be destroyed.
      pipe->changed.wait(lock, [&] { return pipe->connected || pipe->stopping; });
      connected = pipe->connected;
    }
    if (connected)
      play();
    {
      std::lock_guard lock(pipe->mutex);
      // Set before finish(), so when wait_done() returns true the client can already see the end
      // of the stream.
      pipe->server_closed = true;
    }
    pipe->changed.notify_all();
    finish();
  }
};

InProcessServer::InProcessServer(std::vector<ScriptStep> steps)
    : state_(std::make_unique<State>(std::move(steps))) {
  State& state = *state_;
  state.worker = std::thread([&state] { state.run(); });
}

InProcessServer::~InProcessServer() {
  State& state = *state_;
  // Ends repeated sends between writes, while the pipe's own flag ends the waits inside a read or
  // write.
  state.stopping = true;
  {
    std::lock_guard lock(state.pipe->mutex);
    // Set under the pipe's lock; otherwise the worker could test its condition, miss the
    // notification and sleep on, and the join would not return.
    state.pipe->stopping = true;
  }
  state.pipe->changed.notify_all();
  state.worker.join();
}

// The reference is valid while the server lives; a stream made through it shares the pipe and may
// outlive both.
const net::StreamConnector& InProcessServer::connector() const {
  return state_->connector;
}

bool InProcessServer::wait_done(std::chrono::milliseconds timeout) const {
  return state_->wait_done(timeout);
}

std::string InProcessServer::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

std::string InProcessServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool InProcessServer::client_hung_up() const {
  std::lock_guard lock(state_->mutex);
  return state_->hung_up;
}

} // namespace kalvo::test_support
