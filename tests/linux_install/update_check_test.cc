/*
 * Checks how checkLinuxUpdate turns the running bundle's manifest and the update server's metadata
 * document into an optional UpdateOffer. A parameterized suite serves one metadata answer per
 * MetadataCase from a local test server and compares the result with the expected offer. The other
 * tests cover cases that must give no offer without any request, network failures that must give
 * none, the download URI built by _linuxPackageUri, readInstalledLinuxVersion, and the printed
 * form of an offer. Each test writes a bundle under root() and builds its LinuxContext from the
 * kicklet path inside it.
 */
#include <gtest/gtest.h>

#include "linux_install/update.h"
#include "linux_install/update_internal.h"
#include "update_test_support.h"

namespace kicklet {
namespace {

using namespace std::chrono_literals;
using testing::BundleSpec;
using testing::TestRoute;

// One metadata scenario: the route that answers the metadata request, the offer expected from it
// (nullopt for none), and the running bundle's version.
struct MetadataCase {
  // The default keeps its quotes because the text goes into the manifest as JSON; the equal, older
  // and numeric-comparison cases pass their own quoted text.
  MetadataCase(const char* n, TestRoute a, std::optional<UpdateOffer> e,
               std::string c = "\"1.0.0.0\"")
      : name(n), answer(std::move(a)), expected(std::move(e)), current(std::move(c)) {}
  const char* name;
  TestRoute answer;
  std::optional<UpdateOffer> expected;
  std::string current;  // the running bundle's version, JSON text
};

// Lets gtest print a parameter by its name instead of a byte dump of the struct when a case fails.
void PrintTo(const MetadataCase& c, std::ostream* out) { *out << c.name; }

// Wraps text as a successful response; chained calls on the result (status, header, declared
// length) build the failing answers.
TestRoute json(const std::string& text) { return TestRoute::ok(text); }

// Every expected offer in this file has kind "update", whichever file-name key it came from.
UpdateOffer offer(const std::string& filename, const std::string& label) {
  return UpdateOffer{filename, "update", label};
}

class UpdateCheckTest : public testing::UpdateServerTest,
                        public ::testing::WithParamInterface<MetadataCase> {
 protected:
  // Writes a complete bundle under root()/bundle and returns a context for the kicklet executable
  // inside it, as if that bundle were the one running.
  LinuxContext runningBundle(const BundleSpec& bundle) {
    testing::makeBundle(root() + "/bundle", bundle);
    return contextAt(root() + "/bundle/kicklet");
  }
};

// Runs once per case below. Besides the field rules, the cases require one well-formed, complete
// JSON object answered with 200: an array, plain text, 300000 nested brackets, text after a NUL
// byte, invalid UTF-8, a body shorter than its declared 500 bytes, a 404 or a redirect give no
// offer. A 40-digit integer and shallow nesting under unrelated keys are accepted.
TEST_P(UpdateCheckTest, ReadsTheMetadataDocument) {
  const MetadataCase& c = GetParam();
  // The metadata document is fetched from /ostrel.kxl.json on the given server.
  _server->route("/ostrel.kxl.json", c.answer);
  // A newer offer waits at the redirect target, so a followed redirect would show up both as an
  // offer and as a last request to /elsewhere.json.
  _server->route(
      "/elsewhere.json",
      json(R"({"version": "9.0.0.0", "packageFilename": "ostrel-kxl-9.0.0.0_amd64.zip"})"));
  const auto context = runningBundle(BundleSpec().withVersion(c.current));
  // trusting() accepts the test server's certificate; the result must equal the case's offer
  // exactly, file name and label included.
  EXPECT_EQ(checkLinuxUpdate(context, server(), trusting()), c.expected);
  const auto requests = _server->requests();
  // Every case, including those that end in no offer, must have made the request.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["path"], "/ostrel.kxl.json");  // a redirect is never followed
  // The check asks caches not to serve a stored copy.
  EXPECT_EQ(requests.back()["cache-control"], "no-cache");
}

const std::string kName = R"("linuxUpdatePackageFilename": "ostrel-kxl-1.2.3.4_amd64.zip")";

INSTANTIATE_TEST_SUITE_P(
    Documents, UpdateCheckTest,
    ::testing::Values(
        MetadataCase{
            "offer",
            json(R"({"applicationId": "ostrel.kxl", "version": "1.2.3.4", )" + kName + "}"),
            offer("ostrel-kxl-1.2.3.4_amd64.zip", "1.2.3.4")},
        MetadataCase{"no applicationId", json(R"({"version": "1.2.3.4", )" + kName + "}"),
                     offer("ostrel-kxl-1.2.3.4_amd64.zip", "1.2.3.4")},
        MetadataCase{"null applicationId",
                     json(R"({"applicationId": null, "version": "1.2.3.4", )" + kName + "}"),
                     std::nullopt},
        MetadataCase{"other applicationId",
                     json(R"({"applicationId": "other", "version": "1.2.3.4", )" + kName + "}"),
                     std::nullopt},
        MetadataCase{
            "appVersion fallback",
            json(R"({"appVersion": "2.0.0.1", "packageFilename": "ostrel-kxl-2.0.0.1_amd64.zip"})"),
            offer("ostrel-kxl-2.0.0.1_amd64.zip", "2.0.0.1")},
        MetadataCase{"latestVersion after nulls",
                     json(R"({"version": null, "appVersion": null, "latestVersion": "2.0.0.1",
                              "packageFilename": "ostrel-kxl-2.0.0.1_amd64.zip"})"),
                     offer("ostrel-kxl-2.0.0.1_amd64.zip", "2.0.0.1")},
        MetadataCase{
            "version of the wrong type does not fall back",
            json(
                R"({"version": 2, "appVersion": "2.0.0.1", "packageFilename": "ostrel-kxl-2.0.0.1_amd64.zip"})"),
            std::nullopt},
        MetadataCase{"equal version", json(R"({"version": "1.2.3.4", )" + kName + "}"),
                     std::nullopt, "\"1.2.3.4\""},
        MetadataCase{"older version", json(R"({"version": "1.2.3.4", )" + kName + "}"),
                     std::nullopt, "\"1.2.3.5\""},
        MetadataCase{
            "numeric comparison",
            json(R"({"version": "1.0.0.10", "packageFilename": "ostrel-kxl-1.0.0.10_amd64.zip"})"),
            offer("ostrel-kxl-1.0.0.10_amd64.zip", "1.0.0.10"), "\"1.0.0.9\""},
        MetadataCase{"two groups cannot be packaged",
                     json(R"({"version": "2.0", "packageFilename": "ostrel-kxl-2.0_amd64.zip"})"),
                     std::nullopt, "\"1.9.9.9\""},
        MetadataCase{
            "label kept as written",
            json(R"({"version": "1.02.3.4", "packageFilename": "ostrel-kxl-1.02.3.4_amd64.zip"})"),
            offer("ostrel-kxl-1.02.3.4_amd64.zip", "1.02.3.4")},
        MetadataCase{
            "first matching candidate wins",
            json(R"({"version": "1.2.3.4", "packageFilename": "ostrel-kxl-1.2.3.4_amd64.zip",
                              "linuxZipX64Filename": "ostrel-kxl_1.2.3.4_amd64.zip"})"),
            offer("ostrel-kxl_1.2.3.4_amd64.zip", "1.2.3.4")},
        MetadataCase{
            "numbers, empty and foreign names are skipped",
            json(
                R"({"version": "1.2.3.4", "linuxZipX64Filename": 5, "linuxUpdatePackageFilename": "",
                              "updatePackageFilename": "ostrel-kxl-1.2.3.5_amd64.zip",
                              "linuxPackageFilename": "OSTREL-KXL-1.2.3.4_amd64.zip",
                              "packageFilename": "ostrel-kxl-1.2.3.4_amd64.zip"})"),
            offer("ostrel-kxl-1.2.3.4_amd64.zip", "1.2.3.4")},
        MetadataCase{"no candidate", json(R"({"version": "1.2.3.4"})"), std::nullopt},
        MetadataCase{"array", json(R"([{"version": "1.2.3.4", )" + kName + "}]"), std::nullopt},
        MetadataCase{"not JSON", json("version 1.2.3.4"), std::nullopt},
        MetadataCase{"300000 brackets",
                     json(R"({"version": "1.2.3.4", )" + kName + R"(, "x": )" +
                          std::string(300000, '[') + std::string(300000, ']') + "}"),
                     std::nullopt},
        MetadataCase{"text after a NUL byte",
                     json(R"({"version": "1.2.3.4", )" + kName + "}" + std::string(1, '\0') +
                          R"({"version": "0.0.0.1"})"),
                     std::nullopt},
        MetadataCase{"big integer and nesting in other keys",
                     json(R"({"version": "1.2.3.4", )" + kName + R"(, "n": -1)" +
                          std::string(40, '9') + R"(, "x": [[[{"y": [1E-7]}]]]})"),
                     offer("ostrel-kxl-1.2.3.4_amd64.zip", "1.2.3.4")},
        MetadataCase{"malformed UTF-8",
                     json("{\"version\": \"1.2.3.4\", \"note\": \"\xC3\x28\", " + kName + "}"),
                     std::nullopt},
        MetadataCase{"cut short", json(R"({"version": "1.2.3.4", )" + kName + "}").declaring(500),
                     std::nullopt},
        MetadataCase{"status 404", json(R"({"version": "1.2.3.4", )" + kName + "}").withStatus(404),
                     std::nullopt},
        MetadataCase{"redirect", json("").withStatus(302).withHeader("Location", "/elsewhere.json"),
                     std::nullopt}),
    [](const auto& test) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // _, e.g. "status 404" becomes status_404.
      std::string name = test.param.name;
      for (char& ch : name) {
        // The cast keeps bytes above 127 from reaching isalnum as negative values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(UpdateCheckTest, NoRequestWithoutAUsableRunningBundle) {
  _server->route(
      "/ostrel.kxl.json",
      json(R"({"version": "9.0.0.0", "packageFilename": "ostrel-kxl-9.0.0.0_amd64.zip"})"));
  const struct {
    const char* name;
    std::optional<BundleSpec> bundle;
    std::string server;
    bool packaged = false;
  } cases[] = {
      {"no manifest", std::nullopt, server()},
      {"version missing", BundleSpec().withVersion(""), server()},
      {"version a number", BundleSpec().withVersion("2"), server()},
      {"other application", BundleSpec().withApplicationId("\"other\""), server()},
      {"application id missing", BundleSpec().withApplicationId(""), server()},
      {"no update server", BundleSpec(), ""},
      {"server with a path", BundleSpec(), server() + "/x"},
      {"plain http server", BundleSpec(), "http://" + server()},
      {"packaged copy", BundleSpec(), server(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bundle folder is emptied for each case so no manifest from an earlier case stays behind;
    // for "no manifest" it remains an empty folder.
    std::filesystem::remove_all(root() + "/bundle");
    std::filesystem::create_directories(root() + "/bundle");
    if (c.bundle) testing::makeBundle(root() + "/bundle", *c.bundle);
    LinuxContext context = contextAt(root() + "/bundle/kicklet");
    // A set packagedFolder marks the running copy as installed by a package, which alone is enough
    // for no offer.
    if (c.packaged) context.packagedFolder = root() + "/bundle";
    EXPECT_EQ(checkLinuxUpdate(context, c.server, trusting()), std::nullopt);
  }
  // Checked once after the loop: none of the nine cases may have contacted the server.
  EXPECT_TRUE(_server->requests().empty());
}

TEST_F(UpdateCheckTest, NetworkFailuresGiveNoOffer) {
  const auto context = runningBundle(BundleSpec());
  _server->route("/ostrel.kxl.json", json(R"({"version": "1.2.3.4", )" + kName + "}"));
  // The same server with the system's trust only: its certificate is refused.
  EXPECT_EQ(checkLinuxUpdate(context, server(), HttpOptions{}), std::nullopt);
  // An address with no test server behind it must give no offer rather than throw.
  EXPECT_EQ(checkLinuxUpdate(context, "127.0.0.1:1", trusting()), std::nullopt);
  // The body stops part-way; with the 300 ms pause limit below, the check gives up.
  _server->route("/ostrel.kxl.json",
                 json(R"({"version": "1.2.3.4", )" + kName + "}").stallingAfter(5));
  HttpOptions quick = trusting();
  quick.bodyPauseTimeout = 300ms;
  EXPECT_EQ(checkLinuxUpdate(context, server(), quick), std::nullopt);

  // A valid document trickled a byte every 100 ms never pauses long enough; the limit on the
  // whole request ends it. An endless one is cut by its size.
  _server->route("/ostrel.kxl.json",
                 json(R"({"version": "1.2.3.4", )" + kName + "}").trickling(100));
  quick.totalTimeout = 1000ms;
  EXPECT_EQ(checkLinuxUpdate(context, server(), quick), std::nullopt);
  _server->route("/ostrel.kxl.json",
                 json(std::string(4096, ' ')).withoutLength().repeatedForEver());
  EXPECT_EQ(checkLinuxUpdate(context, server(), trusting()), std::nullopt);
}

TEST(LinuxPackageUri, ChannelByFileName) {
  const struct {
    std::string server, version, filename;
    std::optional<std::string> expected;
  } cases[] = {
      {"up.example.org", "1.2.3.4", "ostrel-kxl_1.2.3.4_amd64.zip",
       "https://up.example.org/download/ostrel.kxl/zip-x64"},
      {"up.example.org", "1.2.3.4", "ostrel-kxl-1.2.3.4_amd64.zip",
       "https://up.example.org/download/ostrel.kxl/update"},
      {"https://up.example.org:8443/", "1.2.3.4", "ostrel-kxl-1.2.3.4_amd64.zip",
       "https://up.example.org:8443/download/ostrel.kxl/update"},
      {"up.example.org", "1.2.3", "ostrel-kxl-1.2.3_amd64.zip", std::nullopt},
      {"up.example.org", "1.2.3.4.5", "ostrel-kxl-1.2.3.4.5_amd64.zip", std::nullopt},
      {"up.example.org", "1.2.3.x", "ostrel-kxl-1.2.3.x_amd64.zip", std::nullopt},
      {"up.example.org", "1.2.3.4", "ostrel-kxl-1.2.3.5_amd64.zip", std::nullopt},
      {"up.example.org", "1.2.3.4", "Ostrel-kxl-1.2.3.4_amd64.zip", std::nullopt},
      {"up.example.org", "1.2.3.4", "../ostrel-kxl-1.2.3.4_amd64.zip", std::nullopt},
      {"", "1.2.3.4", "ostrel-kxl-1.2.3.4_amd64.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " " + c.version + " " + c.filename);
    EXPECT_EQ(_linuxPackageUri(c.server, c.version, c.filename), c.expected);
  }
}

// A quoted manifest version such as "1.02.3" is returned as written, leading zero and three groups
// included; "v1.2", a JSON number or a missing manifest gives nullopt.
TEST_F(UpdateCheckTest, InstalledVersionIsTheValidManifestVersionAsWritten) {
  const struct {
    std::optional<BundleSpec> bundle;
    std::optional<std::string> expected;
  } cases[] = {
      {BundleSpec().withVersion("\"1.02.3\""), "1.02.3"},
      {BundleSpec().withVersion("\"v1.2\""), std::nullopt},
      {BundleSpec().withVersion("1.5"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root() + "/bundle");
    std::filesystem::create_directories(root() + "/bundle");
    if (c.bundle) testing::makeBundle(root() + "/bundle", *c.bundle);
    EXPECT_EQ(readInstalledLinuxVersion(contextAt(root() + "/bundle/kicklet")), c.expected);
  }
}

// This printed form is what gtest shows for UpdateOffer values in failed expectations and in
// SCOPED_TRACE.
TEST(UpdateOffer, PrintsReadably) {
  std::ostringstream out;
  out << UpdateOffer{"ostrel-kxl-1.2.3.4_amd64.zip", "update", "1.2.3.4"};
  EXPECT_EQ(
      out.str(),
      R"(UpdateOffer{filename: "ostrel-kxl-1.2.3.4_amd64.zip", kind: "update", label: "1.2.3.4"})");
}

}  // namespace
}  // namespace kicklet
