#pragma once

// The update manifest fetched by the update check, and the results of the update commands.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.h"

namespace kalvo::records {

// Presence of the three required keys is all the reader checks; blank values, the digest's form
// and the size limits are judged by the updater.
struct UpdateManifest {
  std::string latestVersion;
  std::optional<std::string> minimumSupportedVersion;
  std::string downloadUrl;
  std::string sha256;
  std::optional<std::uint64_t> sizeBytes;
  std::optional<std::string> releaseNotes;
  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// The result of `check_for_app_update`.
struct UpdateStatus {
  bool ok = true;
  std::string checkedAt;
  std::string currentVersion;
  std::optional<std::string> latestVersion;
  std::optional<std::string> minimumSupportedVersion;
  bool updateAvailable = false;
  bool required = false;
  std::optional<std::string> downloadUrl;
  std::optional<std::string> releaseNotes;
  std::string message;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The result of `download_and_launch_update`, written once the installer was started.
struct UpdateLaunchResult {
  std::string installerPath;
  bool restartExpected = true;
  std::string message;
  friend bool operator==(const UpdateLaunchResult&, const UpdateLaunchResult&) = default;
};

template <> struct Record<UpdateManifest> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields = Fields{
      required("latestVersion", &UpdateManifest::latestVersion),
      defaulted("minimumSupportedVersion", &UpdateManifest::minimumSupportedVersion),
      required("downloadUrl", &UpdateManifest::downloadUrl),
      required("sha256", &UpdateManifest::sha256),
      defaulted("sizeBytes", &UpdateManifest::sizeBytes),
      defaulted("releaseNotes", &UpdateManifest::releaseNotes),
  };
};

// Results are only written: their fields are marked `defaulted` because presence matters only to
// readers.
template <> struct Record<UpdateStatus> {
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr auto fields = Fields{
      defaulted("ok", &UpdateStatus::ok),
      defaulted("checkedAt", &UpdateStatus::checkedAt),
      defaulted("currentVersion", &UpdateStatus::currentVersion),
      defaulted("latestVersion", &UpdateStatus::latestVersion),
      defaulted("minimumSupportedVersion", &UpdateStatus::minimumSupportedVersion),
      defaulted("updateAvailable", &UpdateStatus::updateAvailable),
      defaulted("required", &UpdateStatus::required),
      defaulted("downloadUrl", &UpdateStatus::downloadUrl),
      defaulted("releaseNotes", &UpdateStatus::releaseNotes),
      defaulted("message", &UpdateStatus::message),
  };
};

template <> struct Record<UpdateLaunchResult> {
  static constexpr std::string_view name = "UpdateLaunchResult";
  static constexpr auto fields = Fields{
      defaulted("installerPath", &UpdateLaunchResult::installerPath),
      defaulted("restartExpected", &UpdateLaunchResult::restartExpected),
      defaulted("message", &UpdateLaunchResult::message),
  };
};

// read_update_manifest, read_update_manifest_object, read_update_manifest_array,
// read_update_manifest_value, read_list_of_update_manifest, read_list_of_update_manifest_value,
// match_update_manifest_field, write_update_manifest, write_update_manifest_pretty
KALVO_RECORD_FUNCTIONS(update_manifest, UpdateManifest);
// write_update_status
KALVO_RESULT_WRITERS(update_status, UpdateStatus);
// write_update_launch_result
KALVO_RESULT_WRITERS(update_launch_result, UpdateLaunchResult);

} // namespace kalvo::records
