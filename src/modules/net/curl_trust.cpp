#include "modules/net/curl_trust.h"

#include "modules/net/trust_store.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace kalvo::net::detail {
namespace {

// Runs for each new connection, on the context libcurl made for it. No exception may unwind
// through libcurl's frames.
CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
  auto& slot = *static_cast<CurlTrust*>(user);
  try {
    auto store = current_store(slot.trust);
    if (!store) {
      slot.failure = store.take_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    // As the store that verifies the peer's chain, which libcurl's own store (empty, as it is
    // given no files) neither replaces nor changes: libcurl may cache and set flags on that one.
    if (SSL_CTX_set1_verify_cert_store(context, store->get()) != 1) {
      slot.failure = fail(ErrorKind::tls, "Não foi possível carregar os certificados confiáveis.");
      return CURLE_SSL_CACERT_BADFILE;
    }
    // The flags libcurl sets on a store of its own: a chain may end at any certificate the
    // roots hold, and the roots are searched before what the peer sent.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context),
                                X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    return CURLE_OK;
  } catch (...) {
    slot.failure = fail(ErrorKind::other, "out of memory");
    return CURLE_OUT_OF_MEMORY;
  }
}

} // namespace

CURLcode use_trust_store(CURL* curl, CurlTrust& slot) {
  // Null in place of libcurl's built-in defaults, so only the trust's roots count.
  CURLcode code = curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  if (code == CURLE_OK)
    code = curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  if (code == CURLE_OK)
    code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  if (code == CURLE_OK)
    code = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &slot);
  return code;
}

} // namespace kalvo::net::detail
