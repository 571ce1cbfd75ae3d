// The named readers and writers of the records in account_records.h, made once here.

#include "records/account_records.h"

namespace kalvo::records {

KALVO_DEFINE_RECORD_FUNCTIONS(server_settings, ServerSettings);
KALVO_DEFINE_RECORD_FUNCTIONS(auth_settings, AuthSettings);
KALVO_DEFINE_RECORD_FUNCTIONS(mail_folder, MailFolder);
KALVO_DEFINE_RECORD_FUNCTIONS(mail_account, MailAccount);

} // namespace kalvo::records
