/*
 * Sorts a libcurl code into one of the common failures, asking the system error where the code is
 * too broad, and puts that meaning ahead of libcurl's text. Other failures return the text as it
 * came.
 */
#include "modules/net/curl_words.h"

#include "common/failure_words.h"

#include <cerrno>
#include <optional>

namespace kalvo::net::detail {

std::string describe_curl_failure(CURLcode code, long os_errno, std::string text) {
  using common::CommonFailure;
  std::optional<CommonFailure> failure;
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    failure = CommonFailure::host_not_found;
    break;
  case CURLE_OPERATION_TIMEDOUT:
    failure = CommonFailure::timed_out;
    break;
  case CURLE_PEER_FAILED_VERIFICATION:
    failure = CommonFailure::certificate_refused;
    break;
  case CURLE_COULDNT_CONNECT:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_SSL_CONNECT_ERROR:
    // These codes do not say why the connection failed. Just a refusal, a reset or a time-out is
    // taken from the errno; otherwise failure stays empty.
    if (const auto of_errno = common::failure_of_errno(static_cast<int>(os_errno));
        of_errno == CommonFailure::connection_refused ||
        of_errno == CommonFailure::connection_reset || of_errno == CommonFailure::timed_out)
      failure = of_errno;
    break;
  default:
    break;
  }
  return failure ? common::with_failure_meaning(*failure, text) : std::move(text);
}

} // namespace kalvo::net::detail
