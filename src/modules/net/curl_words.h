#pragma once

// Inside net only: libcurl's failure text behind the system's words for the common failures,
// shared by its HTTP and SMTP users.

#include <curl/curl.h>

#include <string>

namespace kalvo::net::detail {

// `text` (libcurl's own) behind the meaning of `code` when it is a common failure: a name not
// found, a refused or reset connection (told by the system error `os_errno` libcurl saw), a
// time-out, a certificate refused.
std::string describe_curl_failure(CURLcode code, long os_errno, std::string text);

} // namespace kalvo::net::detail
