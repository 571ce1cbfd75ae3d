#pragma once

// A server inside the test process that follows a script: the fake peer of the line protocols
// (IMAP, later SMTP). It accepts one connection and plays its steps in order: "C:" lines it
// expects from the client, byte for byte, and "S:" lines it answers with; it can also send raw
// bytes (a cut in the middle of a literal), send a block many times over (an endless line),
// stall, and hang up. It records every byte the client sent. The destructor stops it and joins
// its thread.
//
// `ScriptedServer` listens with TLS on 127.0.0.1 at a port the system picks, for the tests of a
// real connection. `InProcessServer` plays the same script over an in-memory stream that its
// `connector()` hands to the client, with net's time limits and texts for a silent or vanished
// peer, for the tests of conversations.
//
// IMAP tags may be left to the script: "C: A* ..." expects the tag after the last command's, as
// the client numbers them, and "S: A* ..." answers the oldest command not answered yet (so
// pipelined commands are answered in order). Hand-numbered lines ("C: A3 ...") work as before and
// set where the numbering goes on.

#include "modules/net/byte_stream.h"
#include "tests/support/test_ca.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::test_support {

struct ScriptStep {
  enum class Kind {
    expect,  // one line from the client, compared without its CR LF
    send,    // `bytes` sent `repeat` times, as they are
    stall,   // nothing more is sent; waits until the client hangs up or the server stops
    hang_up, // closes the connection
    call,    // runs `action` on the server's thread, then goes on: something that happens on the
             // client's side at this point of the conversation
  };
  Kind kind = Kind::send;
  std::string bytes{};
  std::size_t repeat = 1;
  std::function<void()> action{};
};

// "C: A1 LOGIN ..." expects that line; "S: * OK ..." sends the line with CR LF after it. The
// text after "C: " or "S: " is taken as is (a lone "C:" or "S:" is an empty line).
std::vector<ScriptStep> script(std::initializer_list<std::string_view> lines);
// Appends more steps to a script.
std::vector<ScriptStep> operator+(std::vector<ScriptStep> first, std::vector<ScriptStep> more);
ScriptStep send_raw(std::string bytes, std::size_t repeat = 1);
ScriptStep stall();
ScriptStep hang_up();
ScriptStep call(std::function<void()> action);

// The script with every placeholder tag replaced, as the servers play it. Throws when an "S: A*"
// has no command left to answer.
std::vector<ScriptStep> number_tags(std::vector<ScriptStep> steps);

struct ScriptedServerOptions {
  // The highest TLS version offered, 0 for the library's highest. A test of an old server sets
  // TLS1_1_VERSION, which also lowers the lowest version and the security level to allow it.
  int max_tls_version = 0;
};

class ScriptedServer {
public:
  ScriptedServer(const TestCertificate& certificate, std::vector<ScriptStep> steps,
                 ScriptedServerOptions options = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }

  // Waits until the script has run to its end and the client has hung up (or the script broke
  // off), at most `timeout`; answers whether that happened.
  bool wait_done(std::chrono::milliseconds timeout) const;
  // Empty when the handshake succeeded, every expected line came as written and nothing came
  // after the script; otherwise what went wrong first.
  std::string failure() const;
  // Every byte the client sent, in order.
  std::string received() const;
  // The client ended the connection (a close notice or a bare end), rather than the server.
  bool client_hung_up() const;

private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

class InProcessServer {
public:
  explicit InProcessServer(std::vector<ScriptStep> steps);
  ~InProcessServer();
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // Hands out the one connection; any later one is refused as by a closed port. Outlives no
  // server.
  const net::StreamConnector& connector() const;
  // A port number for the records that need one; nothing listens on it.
  int port() const { return 993; }

  // As for ScriptedServer (without a handshake).
  bool wait_done(std::chrono::milliseconds timeout) const;
  std::string failure() const;
  std::string received() const;
  bool client_hung_up() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace kalvo::test_support
