#pragma once

// The payload of the notification's activation event and the result of the installer status.

#include <optional>
#include <string>

#include "records/record.h"

namespace kalvo::records {

// The payload of "mail-notification-action": what the user chose on a new-mail notification, and
// which message it was about.
struct MailNotificationAction {
  std::string action; // "open", "delete", "flag" or "ignore"
  std::optional<std::string> accountId;
  std::optional<std::string> messageId;
  std::optional<std::string> folderId;
  friend bool operator==(const MailNotificationAction&, const MailNotificationAction&) = default;
};

// The result of `get_installer_status`: where a regular installation and the user's data live,
// as texts for display.
struct InstallerStatus {
  std::string expectedInstallDir;
  std::string expectedUninstallerPath;
  std::string dataDir;
  std::string configPath;
  std::string databasePath;
  std::string installerTarget;
  friend bool operator==(const InstallerStatus&, const InstallerStatus&) = default;
};

template <> struct Record<MailNotificationAction> {
  static constexpr std::string_view name = "MailNotificationAction";
  static constexpr auto fields = Fields{
      defaulted("action", &MailNotificationAction::action),
      defaulted("accountId", &MailNotificationAction::accountId),
      defaulted("messageId", &MailNotificationAction::messageId),
      defaulted("folderId", &MailNotificationAction::folderId),
  };
};

template <> struct Record<InstallerStatus> {
  static constexpr std::string_view name = "InstallerStatus";
  static constexpr auto fields = Fields{
      defaulted("expectedInstallDir", &InstallerStatus::expectedInstallDir),
      defaulted("expectedUninstallerPath", &InstallerStatus::expectedUninstallerPath),
      defaulted("dataDir", &InstallerStatus::dataDir),
      defaulted("configPath", &InstallerStatus::configPath),
      defaulted("databasePath", &InstallerStatus::databasePath),
      defaulted("installerTarget", &InstallerStatus::installerTarget),
  };
};

// write_mail_notification_action
KALVO_RESULT_WRITERS(mail_notification_action, MailNotificationAction);
// write_installer_status
KALVO_RESULT_WRITERS(installer_status, InstallerStatus);

} // namespace kalvo::records
