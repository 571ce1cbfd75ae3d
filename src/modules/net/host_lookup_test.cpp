#include "modules/net/curl_transport.h"
#include "modules/net/probe_connection.h"
#include "modules/net/tls_stream.h"

#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

namespace kalvo::net {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotFound = "Servidor não encontrado: ";
// Under a top-level name reserved never to exist.
constexpr const char* kMissingHost = "kalvo-nowhere.invalid";

// In a child process with mounts of its own, names are looked up in the hosts file alone, so a
// name missing there is "not found" whatever this machine's DNS would answer (an unreachable one
// answers "try again", which is no proof that the name does not exist). Prints each connector's
// text and exits with 0 when every one starts with the system's words and keeps the resolver's.
void look_up_without_dns(const std::string& folder) {
  const std::string switches = folder + "/nsswitch.conf";
  std::ofstream(switches) << "hosts: files\n";
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(switches.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    std::fprintf(stderr, "no mount here: %s\n", std::strerror(errno));
    std::exit(2);
  }
  const TlsTrust trust = TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  const TimeLimits limits{5s, 5s};

  std::string tls;
  if (auto client = TlsClient::create(trust); !client)
    tls = "<no client: " + client.error() + ">";
  else if (auto stream = client->connect(kMissingHost, 993, limits); !stream)
    tls = stream.error();

  std::string probe;
  auto opened = ProbeConnection::open(kMissingHost, 993, true, trust, limits);
  if (auto* error = std::get_if<ProbeError>(&opened))
    probe = describe_probe_error(std::move(*error), kMissingHost, 993, "IMAP").text;

  std::string http;
  CurlHttpTransport transport(trust);
  HttpRequest request;
  request.url = std::string("https://") + kMissingHost + "/";
  if (auto answer = transport.send(request); !answer)
    http = answer.error();

  std::fprintf(stderr, "tls=[%s] probe=[%s] http=[%s]\n", tls.c_str(), probe.c_str(), http.c_str());
  const auto says_not_found = [](std::string_view text) {
    const auto at = text.find(kNotFound);
    return at != std::string_view::npos && text.size() > at + kNotFound.size();
  };
  const bool ok =
      tls.starts_with(std::string("Não foi possível resolver ") + kMissingHost + ": ") &&
      says_not_found(tls) && probe.starts_with(kNotFound) && says_not_found(probe) &&
      http.starts_with(kNotFound) && says_not_found(http);
  std::exit(ok ? 0 : 1);
}

TEST(HostLookupDeathTest, AServerNameThatDoesNotExistSaysFirstInPortugueseWhatHappened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a hosts-only lookup needs privileges this run does not have";
  if (!std::filesystem::is_regular_file("/etc/nsswitch.conf"))
    GTEST_SKIP() << "this system's resolver is not configured through /etc/nsswitch.conf";
  const auto folder =
      std::filesystem::temp_directory_path() / ("kalvo-lookup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_EXIT(look_up_without_dns(folder.string()), ::testing::ExitedWithCode(0),
              "tls=\\[.*\\] probe=\\[.*\\] http=\\[.*\\]");
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kalvo::net
