/*
 * Expands the definitions macro once per account type, matching the declarations macro in the
 * header.
 */
#include "records/account_records.h"

namespace kalvo::records {

KALVO_RECORD_FUNCTION_DEFINITIONS(server_settings, ServerSettings);
KALVO_RECORD_FUNCTION_DEFINITIONS(auth_settings, AuthSettings);
KALVO_RECORD_FUNCTION_DEFINITIONS(mail_folder, MailFolder);
KALVO_RECORD_FUNCTION_DEFINITIONS(mail_account, MailAccount);

} // namespace kalvo::records
