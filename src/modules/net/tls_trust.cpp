#include "modules/net/tls_trust.h"

#include "modules/net/trust_store.h"

#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace kalvo::net {

namespace detail {

// What tells a changed file or folder from the one read last: its identity, size and
// modification time, or that it was missing.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_s = 0;
  long modified_ns = 0;

  static FileStamp of(const std::string& path) {
    FileStamp stamp;
    struct stat seen {};
    if (path.empty() || ::stat(path.c_str(), &seen) != 0)
      return stamp;
    stamp.present = true;
    stamp.device = seen.st_dev;
    stamp.inode = seen.st_ino;
    stamp.size = seen.st_size;
    stamp.modified_s = seen.st_mtim.tv_sec;
    stamp.modified_ns = seen.st_mtim.tv_nsec;
    return stamp;
  }

  bool operator==(const FileStamp&) const = default;
};

struct TrustRoots {
  TrustRoots(std::string file, std::string dir)
      : ca_file(std::move(file)), ca_dir(std::move(dir)) {}

  const std::string ca_file;
  const std::string ca_dir;

  std::mutex mutex;
  // Guarded by mutex: the store last read and the stamps of what it was read from.
  X509StorePtr store;
  FileStamp file_stamp;
  FileStamp dir_stamp;

  std::mutex context_mutex;
  // Guarded by context_mutex: the one client context of the trust, once made.
  std::shared_ptr<TlsContext> client_context;
};

std::string openssl_reason() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0)
    last = code;
  if (last == 0)
    return "unknown TLS error";
  if (const char* reason = ERR_reason_error_string(last))
    return reason;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

} // namespace detail

namespace {

// The variable's value when set and not empty, else the system default when it exists.
std::string choose(const char* variable, const char* system_default, bool want_folder) {
  if (const char* value = std::getenv(variable); value && *value)
    return value;
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(system_default, ignored);
  const bool exists = want_folder ? std::filesystem::is_directory(status)
                                  : std::filesystem::is_regular_file(status);
  return exists ? std::string(system_default) : std::string();
}

Result<detail::X509StorePtr> read_store(const std::string& ca_file, const std::string& ca_dir) {
  detail::X509StorePtr store(X509_STORE_new());
  if (!store)
    return fail(ErrorKind::tls, detail::openssl_reason());
  const char* file = ca_file.empty() ? nullptr : ca_file.c_str();
  const char* dir = ca_dir.empty() ? nullptr : ca_dir.c_str();
  // With neither, no root is trusted and every handshake fails its verification.
  if ((file || dir) && X509_STORE_load_locations(store.get(), file, dir) != 1)
    return fail(ErrorKind::tls,
                fmt::format("Não foi possível carregar os certificados confiáveis: {}",
                            detail::openssl_reason()));
  return store;
}

} // namespace

TlsTrust::TlsTrust(std::string file, std::string dir)
    : roots_(std::make_shared<detail::TrustRoots>(std::move(file), std::move(dir))) {}

TlsTrust TlsTrust::from_system() {
  return TlsTrust(choose(X509_get_default_cert_file_env(), X509_get_default_cert_file(), false),
                  choose(X509_get_default_cert_dir_env(), X509_get_default_cert_dir(), true));
}

TlsTrust TlsTrust::from_ca_file(std::string path) {
  return TlsTrust(std::move(path), std::string());
}

const std::string& TlsTrust::ca_file() const {
  return roots_->ca_file;
}

const std::string& TlsTrust::ca_dir() const {
  return roots_->ca_dir;
}

namespace detail {

Result<X509StorePtr> current_store(const TlsTrust& trust) {
  TrustRoots& roots = trust.roots();
  // Looked at before the read, so a change made while it runs is seen by the next connection.
  const FileStamp file_stamp = FileStamp::of(roots.ca_file);
  const FileStamp dir_stamp = FileStamp::of(roots.ca_dir);
  std::lock_guard lock(roots.mutex);
  if (!roots.store || file_stamp != roots.file_stamp || dir_stamp != roots.dir_stamp) {
    // Connections that hold the previous store keep it until they end.
    roots.store.reset();
    KALVO_TRY(X509StorePtr store, read_store(roots.ca_file, roots.ca_dir));
    roots.store = std::move(store);
    roots.file_stamp = file_stamp;
    roots.dir_stamp = dir_stamp;
  }
  if (X509_STORE_up_ref(roots.store.get()) != 1)
    return fail(ErrorKind::tls, detail::openssl_reason());
  return X509StorePtr(roots.store.get());
}

Result<std::shared_ptr<TlsContext>> shared_client_context(const TlsTrust& trust,
                                                          const MakeTlsContext& make) {
  TrustRoots& roots = trust.roots();
  std::lock_guard lock(roots.context_mutex);
  if (!roots.client_context) {
    KALVO_TRY(auto made, make());
    roots.client_context = std::move(made);
  }
  return roots.client_context;
}

} // namespace detail

} // namespace kalvo::net
