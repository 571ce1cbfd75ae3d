#include "modules/update/update_check.h"

#include "modules/update/testing/test_support.h"
#include "records/json/value.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvo::update {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpAnswer;
using test_support::json_answer;
using test_support::manifest_json;
using test_support::ManifestFields;

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(ValidateUpdateUrl, AcceptsOnlyHttpsWithAHostAndNoUserOrFragment) {
  struct Case {
    std::string name;
    std::string address;
    std::string label;
    std::string error; // empty: valid
  };
  const std::vector<Case> cases = {
      {"https", "https://updates.example.com/update.json", "manifesto", ""},
      {"white space around it", "  https://updates.example.com/u.json \n", "manifesto", ""},
      {"scheme in upper case", "HTTPS://updates.example.com/u.json", "manifesto", ""},
      {"plain http", "http://updates.example.com/update.json", "manifesto",
       "A URL do manifesto precisa usar HTTPS."},
      {"another scheme", "ftp://updates.example.com/setup.exe", "instalador",
       "A URL do instalador precisa usar HTTPS."},
      {"user and password", "https://ana:segredo@updates.example.com/update.json", "manifesto",
       "URL do manifesto sem host válido."},
      {"user only", "https://user@host/", "manifesto", "URL do manifesto sem host válido."},
      {"empty user part", "https://@updates.example.com/", "instalador",
       "URL do instalador sem host válido."},
      {"fragment", "https://updates.example.com/update.json#latest", "manifesto",
       "A URL de manifesto não pode conter fragmento."},
      {"empty fragment", "https://updates.example.com/update.json#", "manifesto",
       "A URL de manifesto não pode conter fragmento."},
      {"fragment in the installer address", "https://h.example/setup.exe#x", "instalador",
       "A URL de instalador não pode conter fragmento."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = validate_update_url(c.address, c.label);
    if (c.error.empty()) {
      ASSERT_TRUE(url.ok()) << url.error();
      EXPECT_EQ(url->scheme, "https");
      EXPECT_EQ(url->host, "updates.example.com");
      EXPECT_FALSE(url->port.has_value());
    } else {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error(), c.error);
    }
  }
  // Text that is no URL at all carries the parser's own words after the label.
  for (const std::string bad : {"   ", "não é url", "https://h:99999/x"}) {
    SCOPED_TRACE(bad);
    auto url = validate_update_url(bad, "manifesto");
    ASSERT_FALSE(url.ok());
    EXPECT_TRUE(url.error().starts_with("URL de manifesto inválida: ")) << url.error();
    EXPECT_GT(url.error().size(), std::string("URL de manifesto inválida: ").size());
  }
}

TEST(Versions, ReadAndCompareAsTheUpdateServerWritesThem) {
  struct Case {
    std::string version;
    std::vector<std::uint64_t> parts;
    VersionOrder against_current;
  };
  const std::vector<Case> cases = {
      {"v0.1.45", {0, 1, 45}, VersionOrder::greater},
      {"0.1.44", {0, 1, 44}, VersionOrder::equal},
      {" 0.1.44.0 ", {0, 1, 44, 0}, VersionOrder::equal},
      {"0.1.44-rc.1", {0, 1, 44}, VersionOrder::equal},
      {"0.1.44-beta", {0, 1, 44}, VersionOrder::equal},
      {"0.1.44.1", {0, 1, 44, 1}, VersionOrder::greater},
      {"0.1.45-rc.1", {0, 1, 45}, VersionOrder::greater},
      {"0.1.44+7", {0, 1, 44, 7}, VersionOrder::greater},
      {"V1.0", {0, 0}, VersionOrder::less},
      {"vv2", {2}, VersionOrder::greater},
      {"0.1.3rc1", {0, 1, 3}, VersionOrder::less},
      {"0..44", {0, 0, 44}, VersionOrder::less},
      {"", {0}, VersionOrder::less},
      {"0.18446744073709551616", {0, 0}, VersionOrder::less},
      {"0.18446744073709551615", {0, 18446744073709551615u}, VersionOrder::greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(parse_version_parts(c.version), c.parts);
    EXPECT_EQ(compare_versions(c.version, "0.1.44"), c.against_current);
  }
  EXPECT_EQ(compare_versions("1.2", "1.2.0"), VersionOrder::equal);
  EXPECT_EQ(compare_versions("0.1.44", "0.2"), VersionOrder::less);
  EXPECT_EQ(compare_versions("0.10", "0.9"), VersionOrder::greater);
}

TEST(NormalizeSha256Hex, GivesSixtyFourLowerCaseDigits) {
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  auto normal = normalize_sha256_hex("  " + upper + "\t\n");
  ASSERT_TRUE(normal.ok()) << normal.error();
  EXPECT_EQ(*normal, kDigest);

  const std::string digest = kDigest;
  for (const std::string& bad : {digest.substr(1), digest + "0", "g" + digest.substr(1),
                                 digest.substr(0, 32) + " " + digest.substr(33), std::string()}) {
    SCOPED_TRACE(bad);
    auto refused = normalize_sha256_hex(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "O manifesto de atualização não contém um SHA-256 válido do instalador.");
  }
}

class ManifestTest : public ::testing::Test {
protected:
  std::string installer_url(std::string_view path = "/downloads/setup.exe") const {
    return fixture.server.url(path);
  }
  ManifestFields fields() const {
    return {.latest_version = "0.1.45",
            .download_url = installer_url(),
            .sha256 = kDigest,
            .size_bytes = 4096,
            .minimum_supported_version = std::nullopt,
            .release_notes = "Correções."};
  }

  testing::UpdateFixture fixture;
};

TEST_F(ManifestTest, ReadsObjectAndArrayForms) {
  const std::string url = installer_url();
  fixture.server.serve_manifest(manifest_json(fields()));
  auto object = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->latestVersion, "0.1.45");
  EXPECT_EQ(object->downloadUrl, url);
  EXPECT_EQ(object->sizeBytes, 4096u);
  EXPECT_EQ(object->releaseNotes, "Correções.");

  // The digest comes back as written; only its check normalises it.
  const std::string upper = " 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 ";
  fixture.server.serve_manifest(R"(["0.1.46", "0.1.40", ")" + url + R"(", ")" + upper +
                                R"(", null, null])");
  auto array = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array->latestVersion, "0.1.46");
  EXPECT_EQ(array->minimumSupportedVersion, "0.1.40");
  EXPECT_EQ(array->sha256, upper);
  EXPECT_EQ(array->sizeBytes, std::nullopt);

  // Bytes that are not UTF-8 become U+FFFD, one for each broken sequence.
  fixture.server.serve_manifest(R"({"latestVersion":"0.1.45","downloadUrl":")" + url +
                                R"(","sha256":")" + kDigest +
                                "\",\"releaseNotes\":\"a\xE2\x82-\xFF\"}");
  auto lossy = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
  ASSERT_TRUE(lossy.ok()) << lossy.error();
  EXPECT_EQ(lossy->releaseNotes, "a\xEF\xBF\xBD-\xEF\xBF\xBD");

  // One GET with no headers of ours beyond the client's own.
  const auto requests = fixture.server.http().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/update.json");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
}

TEST_F(ManifestTest, RefusesManifestsThatFailTheirChecks) {
  struct Case {
    std::string name;
    std::string body;
    std::string error; // a prefix when it ends in ": "
  };
  const auto with = [this](auto change) {
    ManifestFields f = fields();
    change(f);
    return manifest_json(f);
  };
  const std::string url = installer_url();
  const int other_port = fixture.server.http().port() % 65535 + 1;
  const std::vector<Case> cases = {
      {"missing key", R"({"latestVersion":"0.1.45","downloadUrl":")" + url + R"("})",
       "Manifesto de atualização inválido: "},
      {"duplicate key",
       R"({"latestVersion":"0.1.45","latestVersion":"0.1.46","downloadUrl":")" + url +
           R"(","sha256":")" + kDigest + R"("})",
       "Manifesto de atualização inválido: "},
      {"array without the digest", R"(["0.1.45", null, ")" + url + R"("])",
       "Manifesto de atualização inválido: "},
      {"number for a text", R"(["0.1.45", null, ")" + url + R"(", 7, null, null])",
       "Manifesto de atualização inválido: "},
      {"not JSON", "<html>", "Manifesto de atualização inválido: "},
      {"blank latestVersion", with([](auto& f) { f.latest_version = "  "; }),
       "O manifesto de atualização não contém latestVersion."},
      {"blank downloadUrl", with([](auto& f) { f.download_url = " "; }),
       "O manifesto de atualização não contém downloadUrl."},
      {"bad sha", with([](auto& f) { f.sha256 = std::string(kDigest).substr(2); }),
       "O manifesto de atualização não contém um SHA-256 válido do instalador."},
      {"sizeBytes 0", with([](auto& f) { f.size_bytes = 0; }),
       "O manifesto de atualização contém sizeBytes inválido."},
      {"sizeBytes over the limit", with([](auto& f) { f.size_bytes = 262'144'001; }),
       "Instalador informado excede o limite de 250 MB."},
      {"installer over http", with([&](auto& f) { f.download_url = "http://127.0.0.1/s.exe"; }),
       "A URL do instalador precisa usar HTTPS."},
      {"installer with a fragment", with([&](auto& f) { f.download_url = url + "#"; }),
       "A URL de instalador não pode conter fragmento."},
      {"installer on another port", with([&](auto& f) {
         f.download_url = "https://127.0.0.1:" + std::to_string(other_port) + "/setup.exe";
       }),
       "O instalador precisa estar no mesmo domínio HTTPS do update.json."},
      {"installer on localhost", with([&](auto& f) {
         f.download_url = fixture.server.http().url_at("localhost", "/setup.exe");
       }),
       "O instalador precisa estar no mesmo domínio HTTPS do update.json."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.server.serve_manifest(c.body);
    auto manifest = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
    ASSERT_FALSE(manifest.ok());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(manifest.error().starts_with(c.error)) << manifest.error();
      EXPECT_GT(manifest.error().size(), c.error.size());
    } else {
      EXPECT_EQ(manifest.error(), c.error);
    }
  }
  // The reader's own words name what is missing.
  fixture.server.serve_manifest(cases[0].body);
  auto missing = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
  EXPECT_NE(missing.error().find("sha256"), std::string::npos) << missing.error();

  // The limits themselves pass, and so does an absent size.
  for (const std::optional<std::uint64_t> size :
       {std::optional<std::uint64_t>(262'144'000), std::optional<std::uint64_t>()}) {
    fixture.server.serve_manifest(with([&](auto& f) { f.size_bytes = size; }));
    auto manifest = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
    EXPECT_TRUE(manifest.ok()) << manifest.error();
  }
}

TEST_F(ManifestTest, PassesOnTheFailuresOfTheRequest) {
  FakeHttpAnswer slow = json_answer(200, manifest_json(fields()));
  slow.delay = 5s;
  FakeHttpAnswer huge{.body = std::string(1024 * 1024, ' '), .body_repeat = 11};
  struct Case {
    std::string name;
    FakeHttpAnswer answer;
    ErrorKind kind;
    std::string error; // empty: the transport's own
    // The check's time limit; only the slow answer is meant to meet it, so the others get one
    // that no busy machine reaches.
    std::chrono::milliseconds limit = test_support::kWaitLimit;
  };
  const std::vector<Case> cases = {
      {"not found", json_answer(404, "{}"), ErrorKind::protocol,
       "O servidor respondeu HTTP 404 Not Found."},
      {"slower than the limit", slow, ErrorKind::timed_out,
       "Não foi possível verificar se há atualizações.", 300ms},
      {"body over 10 MiB", huge, ErrorKind::protocol,
       "A resposta HTTP passou do limite de 10485760 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.limits.manifest_time_limit = c.limit;
    fixture.server.serve_manifest(c.answer);
    const auto started = std::chrono::steady_clock::now();
    auto manifest = fetch_update_manifest(fixture.context(), fixture.server.manifest_url());
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error_kind(), c.kind) << manifest.error();
    if (!c.error.empty()) {
      EXPECT_EQ(manifest.error(), c.error);
    }
    // The limit ends the wait, not the answer's five seconds.
    if (c.kind == ErrorKind::timed_out) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    }
  }
}

TEST_F(ManifestTest, FollowsRedirectsOnlyToHttps) {
  fixture.server.http().on("GET", "/moved.json",
                           test_support::redirect_answer(302, fixture.server.url("/update.json")));
  fixture.server.serve_manifest(manifest_json(fields()));
  auto followed = fetch_update_manifest(fixture.context(), fixture.server.url("/moved.json"));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->latestVersion, "0.1.45");

  // The installer is still judged against the address that was configured, not the final one.
  test_support::FakeHttpServer plain;
  plain.on("GET", "/update.json", json_answer(200, manifest_json(fields())));
  fixture.server.http().on("GET", "/downgrade.json",
                           test_support::redirect_answer(301, plain.url("/update.json")));
  auto refused = fetch_update_manifest(fixture.context(), fixture.server.url("/downgrade.json"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(plain.requests().size(), 0u);

  // Six hops are one too many.
  for (int hop = 0; hop < 6; ++hop)
    fixture.server.http().on(
        "GET", "/loop" + std::to_string(hop),
        test_support::redirect_answer(307, fixture.server.url("/loop" + std::to_string(hop + 1))));
  fixture.server.http().on("GET", "/loop6", json_answer(200, manifest_json(fields())));
  auto looped = fetch_update_manifest(fixture.context(), fixture.server.url("/loop1"));
  EXPECT_TRUE(looped.ok()) << looped.error();
  auto too_many = fetch_update_manifest(fixture.context(), fixture.server.url("/loop0"));
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error_kind(), ErrorKind::protocol) << too_many.error();
}

class UpdateCheckTest : public ManifestTest {};

TEST_F(UpdateCheckTest, SaysWhetherANewerVersionExistsOrIsRequired) {
  struct Case {
    std::string name;
    std::string latest;
    std::optional<std::string> minimum;
    bool available;
    bool required;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"newer", "v0.1.45", std::nullopt, true, false,
       "Nova versão v0.1.45 disponível. O Kalvo pode atualizar a versão instalada e reabrir "
       "automaticamente."},
      {"same", "0.1.44", "0.1.0", false, false, "O Kalvo está atualizado."},
      {"release candidate of this one", "0.1.44-rc.1", std::nullopt, false, false,
       "O Kalvo está atualizado."},
      {"below the minimum", "0.1.44", "0.2", false, true,
       "A versão 0.1.44 não é mais compatível. Atualize para 0.1.44."},
      {"newer and required", "0.2.0", "0.1.50", true, true,
       "A versão 0.1.44 não é mais compatível. Atualize para 0.2.0."},
  };
  fixture.configure(true, fixture.server.manifest_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestFields f = fields();
    f.latest_version = c.latest;
    f.minimum_supported_version = c.minimum;
    fixture.server.serve_manifest(manifest_json(f));
    auto status = check_for_app_update(fixture.context());
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status->ok);
    EXPECT_EQ(status->checkedAt, "2025-06-15T15:06:40+00:00");
    EXPECT_EQ(status->currentVersion, "0.1.44");
    EXPECT_EQ(status->latestVersion, c.latest);
    EXPECT_EQ(status->minimumSupportedVersion, c.minimum);
    EXPECT_EQ(status->updateAvailable, c.available);
    EXPECT_EQ(status->required, c.required);
    EXPECT_EQ(status->downloadUrl, f.download_url);
    EXPECT_EQ(status->releaseNotes, "Correções.");
    EXPECT_EQ(status->message, c.message);
  }
}

TEST_F(UpdateCheckTest, DisabledChecksSendNothing) {
  fixture.server.serve_manifest(manifest_json(fields()));
  fixture.configure(false, fixture.server.manifest_url());
  auto status = check_for_app_update(fixture.context());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(records::write_update_status(*status),
            R"({"ok":true,"checkedAt":"2025-06-15T15:06:40+00:00","currentVersion":"0.1.44",)"
            R"("latestVersion":null,"minimumSupportedVersion":null,"updateAvailable":false,)"
            R"("required":false,"downloadUrl":null,"releaseNotes":null,)"
            R"("message":"A verificação de atualização está desativada."})");
  EXPECT_EQ(fixture.server.http().connection_count(), 0u);
}

TEST_F(UpdateCheckTest, ABlankManifestAddressMeansTheBuiltInOne) {
  fixture.server.serve_manifest(manifest_json(fields()));
  fixture.configure(true, "   ");
  auto status = check_for_app_update(fixture.context());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->updateAvailable);
  ASSERT_EQ(fixture.server.http().requests().size(), 1u);

  // A configured address that fails its checks fails the command with the check's text.
  fixture.configure(true, fixture.server.manifest_url() + "#");
  auto refused = check_for_app_update(fixture.context());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "A URL de manifesto não pode conter fragmento.");
  EXPECT_EQ(fixture.server.http().requests().size(), 1u);
}

} // namespace
} // namespace kalvo::update
