#pragma once

// The system's own words for the failures a person meets most, put before a library's text so
// that the notice says in Portuguese what happened and still carries the library's detail.

#include <optional>
#include <string>
#include <string_view>

namespace kalvo::common {

enum class CommonFailure {
  disk_full,
  read_only,
  connection_refused,
  connection_reset,
  host_not_found,
  timed_out,
  certificate_refused,
  server_refusal,
  link_refused,
};

// The meaning, a Portuguese sentence without its final period.
std::string_view failure_meaning(CommonFailure failure);

// "{meaning}: {detail}"; the meaning with a period when there is no detail. A detail that already
// starts with the meaning is returned as it is, so no text says it twice.
std::string with_failure_meaning(CommonFailure failure, std::string_view detail);

// The common failure an errno value stands for, if it is one.
std::optional<CommonFailure> failure_of_errno(int error);

// The system's text of an errno value, behind its meaning when it is a common failure
// ("Conexão recusada pelo servidor: Connection refused").
std::string describe_errno(int error);

} // namespace kalvo::common
