#pragma once

// What the synchronisation benchmarks share: mbsync pulling a Dovecot user's INBOX into a Maildir
// of its own, with FSync no (Kalvo's cache does not flush each commit either), and a window that
// takes every announcement and keeps none.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "modules/notifications/event_sink.h"
#include "tests/support/dovecot.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kalvo::bench {

// What the application's bridge costs the worker, without a page.
struct DiscardingSink final : notifications::EventSink {
  void emit_event(std::string_view, std::string) override {}
  void show_main_window() override {}
};

struct MbsyncSide {
  MbsyncSide(int port, const test_support::DovecotUser& user) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(maildir);
    test_support::write_file(
        config,
        fmt::format("FSync no\n\nIMAPAccount bench\nHost localhost\nPort {}\nUser {}\n"
                    "Pass {}\nSSLType IMAPS\nCertificateFile {}\n\n"
                    "IMAPStore remote\nAccount bench\n\n"
                    "MaildirStore local\nPath {}/\nInbox {}/INBOX\n\n"
                    "Channel bench\nFar :remote:\nNear :local:\nPatterns INBOX\n"
                    "Create Near\nSync Pull\nSyncState *\n",
                    port, user.name, user.password, test_support::test_ca().ca_certificate.string(),
                    maildir.string(), maildir.string()));
  }

  void sync() const {
    using namespace std::chrono_literals;
    test_support::ChildProcess mbsync({"/usr/bin/mbsync", "-q", "-c", config.string(), "bench"},
                                      test_support::environment_with({}), dir.path() / "out");
    if (mbsync.wait_exit(300s) != 0)
      throw std::runtime_error("mbsync failed: " + test_support::read_file(dir.path() / "out"));
  }

  // One file per message.
  void check_result(std::size_t messages) const {
    std::size_t pulled = 0;
    for (const char* sub : {"new", "cur"})
      for ([[maybe_unused]] const auto& entry :
           std::filesystem::directory_iterator(maildir / "INBOX" / sub))
        ++pulled;
    if (pulled != messages)
      throw std::runtime_error(fmt::format("mbsync pulled {} messages", pulled));
  }

  test_support::TempDir dir;
  std::filesystem::path maildir = dir.path() / "mail";
  std::filesystem::path config = dir.path() / "mbsyncrc";
};

} // namespace kalvo::bench
