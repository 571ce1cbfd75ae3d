/*
 * Generates the JSON writers of the four sign-in result types, using the field lists that their
 * Record specializations give in the header.
 */
#include "records/google_results.h"

namespace kalvo::records {

KALVO_RESULT_WRITER_DEFINITIONS(google_oauth_environment_status, GoogleOAuthEnvironmentStatus);
KALVO_RESULT_WRITER_DEFINITIONS(google_connect_result, GoogleConnectResult);
KALVO_RESULT_WRITER_DEFINITIONS(google_account_test_result, GoogleAccountTestResult);
KALVO_RESULT_WRITER_DEFINITIONS(google_oauth_url_result, GoogleOAuthUrlResult);

} // namespace kalvo::records
