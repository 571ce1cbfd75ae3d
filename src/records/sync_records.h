#pragma once

// The results of the synchronisation commands.

#include <cstdint>
#include <string>
#include <vector>

#include "records/config_records.h"
#include "records/record.h"

namespace kalvo::records {

// One interval choice that the interface offers for an account.
struct SyncIntervalOption {
  std::string label;
  std::uint64_t seconds = 0;
  friend bool operator==(const SyncIntervalOption&, const SyncIntervalOption&) = default;
};

// The result of one synchronisation of an account.
struct SyncResult {
  std::string accountId;
  std::string startedAt;
  std::string finishedAt;
  std::string message;
  std::uint64_t fetchedCount = 0;
  AppConfig config;
  friend bool operator==(const SyncResult&, const SyncResult&) = default;
};

template <> struct Record<SyncIntervalOption> {
  static constexpr std::string_view name = "SyncIntervalOption";
  static constexpr auto fields = Fields{
      defaulted("label", &SyncIntervalOption::label),
      defaulted("seconds", &SyncIntervalOption::seconds),
  };
};

template <> struct Record<SyncResult> {
  static constexpr std::string_view name = "SyncResult";
  static constexpr auto fields = Fields{
      defaulted("accountId", &SyncResult::accountId),
      defaulted("startedAt", &SyncResult::startedAt),
      defaulted("finishedAt", &SyncResult::finishedAt),
      defaulted("message", &SyncResult::message),
      defaulted("fetchedCount", &SyncResult::fetchedCount),
      defaulted("config", &SyncResult::config),
  };
};

// write_sync_interval_option
KALVO_RESULT_WRITERS(sync_interval_option, SyncIntervalOption);
// write_sync_result
KALVO_RESULT_WRITERS(sync_result, SyncResult);

// The reply of `sync_interval_options`: a compact JSON array.
void write_sync_interval_option_list(std::string& out,
                                     const std::vector<SyncIntervalOption>& options);

} // namespace kalvo::records
