#pragma once

// The HTTP/1.1 transport of the program, over libcurl with OpenSSL. One object serves every
// thread: each request borrows an idle libcurl handle (or makes one) and gives it back, so a run
// of calls from one caller reuses the handle and its kept-alive connection.

#include "modules/net/http.h"
#include "modules/net/tls_trust.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kalvo::net {

namespace detail {
struct CurlHandle;
struct CurlHandleDeleter {
  void operator()(CurlHandle* handle) const;
};
} // namespace detail

class CurlHttpTransport final : public HttpTransport {
public:
  // TLS 1.2 or newer, the peer's chain and host name verified against `trust`.
  explicit CurlHttpTransport(TlsTrust trust);
  ~CurlHttpTransport() override;
  CurlHttpTransport(const CurlHttpTransport&) = delete;
  CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override;

private:
  using Handle = std::unique_ptr<detail::CurlHandle, detail::CurlHandleDeleter>;
  Result<Handle> take_handle();
  void give_back(Handle handle);

  const TlsTrust trust_;
  std::mutex mutex_;
  std::vector<Handle> idle_;
};

} // namespace kalvo::net
