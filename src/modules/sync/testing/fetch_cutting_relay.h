#pragma once

// A relay on loopback between the IMAP client and a real server, for tests that cut a
// conversation where no server would: it ends TLS from the client with the test CA's localhost
// certificate, opens its own verified TLS connection to the server, and passes the plain
// conversation through, counting the server's FETCH responses (literals skipped) and keeping the
// client's lines. It serves one connection, or with a CommandCut the connections that come after
// it too, one at a time; the destructor stops it and joins its thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kalvo::sync::testing {

enum class RelayCut {
  never,
  // Both sides are dropped, without TLS's close notice, right after the n-th complete FETCH
  // response. The client may send its fetches ahead; the server gets each after the one before
  // it was answered, so the cut falls at the same place in every run.
  after_fetch_responses,
  // The client's LOGOUT is not passed on, and both sides are dropped.
  at_logout,
};

// A cut at a command of the client's, for a client that connects again afterwards.
struct CommandCut {
  // The n-th client line (1 the first) that holds `text` is not passed on, and both sides are
  // dropped; with 0 nothing is cut, and every connection is passed through.
  std::string text;
  std::size_t nth = 1;
  // The connections after the cut one are passed through untouched when true; otherwise each is
  // closed as soon as it is accepted, before any TLS.
  bool pass_later_connections = true;
  // With more than 0 the command is passed on, and both sides are dropped once this many lines of
  // the server's answer to it (untagged lines, then the tagged one) have reached the client: a
  // change the server made whose answer the client got only in part.
  std::size_t answer_lines = 0;
};

// A hold for a test that ends the client's process at a chosen moment: every connection is passed
// through until the n-th line the server sends (counted over all of them, 1 the first), which is
// kept from the client, as is everything after it; the server has acted on the command that line
// answers, the client has not heard of it. held() tells the test, which then ends the client.
struct ServerLineHold {
  std::size_t nth = 1;
};

class FetchCuttingRelay {
public:
  FetchCuttingRelay(int server_port, RelayCut cut = RelayCut::never,
                    std::size_t fetch_responses = 0);
  FetchCuttingRelay(int server_port, CommandCut cut);
  FetchCuttingRelay(int server_port, ServerLineHold hold);
  ~FetchCuttingRelay();
  FetchCuttingRelay(const FetchCuttingRelay&) = delete;
  FetchCuttingRelay& operator=(const FetchCuttingRelay&) = delete;

  int port() const { return port_; }
  // Waits until the (first) connection is over, at most `timeout`.
  bool wait_done(std::chrono::milliseconds timeout) const;
  // The client's lines without their CR LF, in order, of every connection.
  std::vector<std::string> client_lines() const;
  // The connections accepted so far.
  std::size_t connections() const;
  // The complete FETCH responses passed to the client.
  std::size_t fetch_responses() const;
  // With a ServerLineHold: whether the held line has come, and how many lines the server sent.
  bool held() const;
  std::size_t server_lines() const;
  // Empty, or what went wrong in the relay itself.
  std::string failure() const;

private:
  void start(int server_port);
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

} // namespace kalvo::sync::testing
