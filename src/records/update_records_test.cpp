/*
 * Pins the manifest reader to exact error texts and positions, and the two result writers to exact
 * JSON. Bad and short inputs run through one table of outcomes, and valid texts are then compared
 * as whole records. The result structs are filled by hand and only written, so key order and the
 * form of absent values are checked against literal text.
 */
#include "records/update_records.h"

#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_text;
using testing::text_outcome;

TEST(UpdateManifest, RequiresThreeKeys) {
  // A missing key is reported at the closing brace, a duplicate at the end of its second key, and
  // a wrong value at the value's end. For arrays, the length in the error is the position of the
  // first required field without an element, not the element count: `["1.0"]` reports 2, because
  // the defaulted field at position 1 is filled in and `downloadUrl` at position 2 is not.
  expect_outcomes({
      {"no digest", text_outcome<UpdateManifest>, R"({"latestVersion":"1.0","downloadUrl":"u"})",
       "missing field `sha256` at line 1 column 41"},
      {"nothing", text_outcome<UpdateManifest>, "{}",
       "missing field `latestVersion` at line 1 column 2"},
      {"size as text", text_outcome<UpdateManifest>,
       R"({"latestVersion":"1","downloadUrl":"u","sha256":"h","sizeBytes":"10"})",
       "invalid type: string \"10\", expected u64 at line 1 column 68"},
      {"negative size", text_outcome<UpdateManifest>,
       R"({"latestVersion":"1","downloadUrl":"u","sha256":"h","sizeBytes":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 66"},
      {"version twice", text_outcome<UpdateManifest>,
       R"({"latestVersion":"1","latestVersion":"1"})",
       "duplicate field `latestVersion` at line 1 column 36"},
      {"array of 0", text_outcome<UpdateManifest>, "[]",
       "invalid length 0, expected struct UpdateManifest with 6 elements at line 1 column 2"},
      {"array of 1", text_outcome<UpdateManifest>, R"(["1.0"])",
       "invalid length 2, expected struct UpdateManifest with 6 elements at line 1 column 7"},
      {"array of 2", text_outcome<UpdateManifest>, R"(["1.0",null])",
       "invalid length 2, expected struct UpdateManifest with 6 elements at line 1 column 12"},
      {"array of 3", text_outcome<UpdateManifest>, R"(["1.0","0.9","https://x/k.exe"])",
       "invalid length 3, expected struct UpdateManifest with 6 elements at line 1 column 31"},
      {"array of 4", text_outcome<UpdateManifest>, R"(["1.0",null,"u","h"])", "ok"},
      {"array of 5", text_outcome<UpdateManifest>, R"(["1.0",null,"u","h",5])", "ok"},
      {"a string", text_outcome<UpdateManifest>, R"("1.0")",
       "invalid type: string \"1.0\", expected struct UpdateManifest at line 1 column 5"},
  });
  // Covers whitespace around the object, an explicit null for an optional and an unknown key, none
  // of which may fail the read.
  const auto bare = must_read_text<UpdateManifest>(
      "\n {\"latestVersion\":\"0.2.0\",\"downloadUrl\":\"https://u/k.exe\",\"sha256\":\"ab\","
      "\"minimumSupportedVersion\":null,\"channel\":\"stable\"}\n");
  EXPECT_EQ(bare, (UpdateManifest{"0.2.0", std::nullopt, "https://u/k.exe", "ab", std::nullopt,
                                  std::nullopt}));
  // Array elements follow the order of the record's `fields` list, so reordering that list changes
  // what this text means.
  EXPECT_EQ(must_read_text<UpdateManifest>(R"(["0.2.0",null,"https://u/k.exe","ab",7,"notas"])"),
            (UpdateManifest{"0.2.0", std::nullopt, "https://u/k.exe", "ab", 7, "notas"}));
}

TEST(UpdateResults, GoldenCompactForms) {
  UpdateStatus disabled;
  disabled.checkedAt = "2026-01-02T03:04:05+00:00";
  disabled.currentVersion = "0.1.44";
  disabled.message = "A verificação de atualização está desativada.";
  // Absent optionals are written as null rather than left out, and accented letters stay
  // unescaped.
  EXPECT_EQ(write_update_status(disabled),
            R"({"ok":true,"checkedAt":"2026-01-02T03:04:05+00:00","currentVersion":"0.1.44",)"
            R"("latestVersion":null,"minimumSupportedVersion":null,"updateAvailable":false,)"
            R"("required":false,"downloadUrl":null,"releaseNotes":null,)"
            R"("message":"A verificação de atualização está desativada."})");

  UpdateStatus required = disabled;
  required.latestVersion = "0.2.0";
  required.minimumSupportedVersion = "0.2.0";
  required.updateAvailable = true;
  required.required = true;
  required.downloadUrl = "https://u/k.exe";
  // The existing "x" shows that this overload appends to the string instead of replacing it.
  std::string out = "x";
  write_update_status(out, required);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(
      out.rfind(R"(x{"ok":true,"checkedAt":"2026-01-02T03:04:05+00:00",)"
                R"("currentVersion":"0.1.44","latestVersion":"0.2.0",)"
                R"("minimumSupportedVersion":"0.2.0","updateAvailable":true,"required":true,)",
                0),
      0u);
  EXPECT_NE(out.find(R"("downloadUrl":"https://u/k.exe","releaseNotes":null,)"), std::string::npos);

  const UpdateLaunchResult launched{"C:\\Temp\\kalvo\\setup.exe", true, "Instalador aberto."};
  EXPECT_EQ(write_update_launch_result(launched),
            R"({"installerPath":"C:\\Temp\\kalvo\\setup.exe","restartExpected":true,)"
            R"("message":"Instalador aberto."})");
}

} // namespace
} // namespace kalvo::records
