#pragma once

// Inside net only: libcurl's process-wide start, shared by its HTTP and SMTP users.

namespace kalvo::net::detail {

// Runs curl_global_init once per process, before the first handle is made.
void initialise_curl_once();

} // namespace kalvo::net::detail
