// The named readers and writers of the records in google_results.h, made once here.

#include "records/google_results.h"

namespace kalvo::records {

KALVO_DEFINE_RESULT_WRITERS(google_oauth_environment_status, GoogleOAuthEnvironmentStatus);
KALVO_DEFINE_RESULT_WRITERS(google_connect_result, GoogleConnectResult);
KALVO_DEFINE_RESULT_WRITERS(google_account_test_result, GoogleAccountTestResult);
KALVO_DEFINE_RESULT_WRITERS(google_oauth_url_result, GoogleOAuthUrlResult);

} // namespace kalvo::records
