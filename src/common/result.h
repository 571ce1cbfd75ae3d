#pragma once

// The value-or-error type used at every boundary that can fail for reasons outside the program
// (files, the database, the network, input from the page). An error is one text, ready to be
// shown to the user, and a kind for the callers that must act on the failure: code decides on
// the kind, never on the text.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kalvo {

// What went wrong, where a caller acts on it. Most failures are only shown and stay `other`;
// later layers add the kinds their callers need.
enum class ErrorKind {
  other,
  not_found,     // the entry, row, file or message asked for does not exist
  auth_refused,  // the peer refused the credentials
  timed_out,     // a time limit ran out
  network,       // connecting, reading or writing failed below any protocol
  tls,           // the TLS handshake or the peer's certificate failed
  protocol,      // the peer answered outside its protocol, or with an error answer
  cancelled,     // the user or the program asked the work to stop
  invalid_input, // the request itself is unusable
  storage,       // a local file, the database or the credential store failed
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::other;
};

inline Error fail(std::string text) {
  return Error{std::move(text), ErrorKind::other};
}
inline Error fail(ErrorKind kind, std::string text) {
  return Error{std::move(text), kind};
}

template <class T> class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>);

public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const std::string& error() const& { return std::get<1>(state_).text; }
  std::string&& error() && { return std::move(std::get<1>(state_).text); }
  ErrorKind error_kind() const { return std::get<1>(state_).kind; }
  // The failure, to pass on from a function of another result type.
  Error take_error() { return std::move(std::get<1>(state_)); }

private:
  std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const& { return error_.text; }
  std::string&& error() && { return std::move(error_.text); }
  ErrorKind error_kind() const { return error_.kind; }
  Error take_error() { return std::move(error_); }

private:
  Error error_;
  bool failed_ = false;
};

} // namespace kalvo

// Passes a failed Result on to the caller: KALVO_TRY(auto config, load_app_config());
#define KALVO_TRY_CONCAT_(a, b) a##b
#define KALVO_TRY_NAME_(line) KALVO_TRY_CONCAT_(kalvo_try_result_, line)
#define KALVO_TRY(decl, expr) KALVO_TRY_IMPL_(decl, expr, KALVO_TRY_NAME_(__LINE__))
#define KALVO_TRY_IMPL_(decl, expr, tmp)                                                           \
  auto tmp = (expr);                                                                               \
  if (!tmp)                                                                                        \
    return tmp.take_error();                                                                       \
  decl = std::move(tmp).value()
// The same for a Result<void>: KALVO_CHECK(save_app_config_file(config));
#define KALVO_CHECK(expr) KALVO_CHECK_IMPL_(expr, KALVO_TRY_NAME_(__LINE__))
#define KALVO_CHECK_IMPL_(expr, tmp)                                                               \
  do {                                                                                             \
    auto tmp = (expr);                                                                             \
    if (!tmp)                                                                                      \
      return tmp.take_error();                                                                     \
  } while (false)
