#pragma once

// Inside net only: the owner of a getaddrinfo answer, for the connections that resolve a host
// themselves.

#include <netdb.h>

namespace kalvo::net::detail {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace kalvo::net::detail
