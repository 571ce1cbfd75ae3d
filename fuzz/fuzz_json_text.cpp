// Any byte string read as the stored records: no crash, no hang, no read past the input, and
// whatever reads also writes and reads back to the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/config_records.h"
#include "records/gmail_api_records.h"
#include "records/google_api_error_records.h"
#include "records/google_oauth_records.h"
#include "records/outlook_records.h"
#include "records/update_records.h"

namespace {

using namespace kalvo::records;

template <class R> void round_trip(std::string_view text) {
  auto record = read_whole_text<R>(text);
  if (!record)
    return;
  auto again = read_whole_text<R>(to_pretty_json(*record));
  if (!again || !(*again == *record))
    std::abort();
  auto compact = read_whole_text<R>(to_compact_json(*record));
  if (!compact || !(*compact == *record))
    std::abort();
}

// Bodies from the network and other programs are only read.
template <class R> void read_only(std::string_view text) { (void)read_whole_text<R>(text); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<AppConfig>(text);
  round_trip<AppSettings>(text);
  round_trip<MailRule>(text);
  round_trip<SignatureConfig>(text);
  read_only<GmailMessage>(text);
  read_only<GmailHistoryList>(text);
  read_only<GmailLabelsResponse>(text);
  read_only<GoogleTokenResponse>(text);
  read_only<GoogleOAuthSecret>(text);
  read_only<GoogleClientSecretFile>(text);
  read_only<GoogleApiErrorEnvelope>(text);
  read_only<UpdateManifest>(text);
  read_only<OutlookRulesPreview>(text);
  return 0;
}
