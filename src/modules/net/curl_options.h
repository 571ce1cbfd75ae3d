#pragma once

// Inside net only: what libcurl's HTTP and SMTP users do alike with a handle's options.

#include <curl/curl.h>
#include <fmt/format.h>

#include <stdexcept>

namespace kalvo::net::detail {

// Owns a list handed to an option (headers, recipients) until the transfer is done.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

template <class T> void set_option(CURL* curl, CURLoption option, T value) {
  // Each option set is known to this libcurl; a failure here is a programming error.
  if (curl_easy_setopt(curl, option, value) != CURLE_OK)
    throw std::logic_error(fmt::format("libcurl refused option {}", static_cast<int>(option)));
}

} // namespace kalvo::net::detail
