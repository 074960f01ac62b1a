/*
 * Drives startLinuxUpdate against a local test server. It checks that the update downloads the
 * offered package into the installed copy's update folder and verifies its name, size and ZIP
 * layout. It then unpacks the single top folder, makes its launch.sh runnable and runs it,
 * reporting progress through a callback. UpdateDownloadTest stages a bundle with the real launcher
 * and a kicklet script that records its start, zips it and serves it at the update channel's
 * download path. Further tests refuse bad answers and unsafe archives by error type and message,
 * enforce size, entry, time and speed limits, honour a stop token, and refuse invalid offers,
 * occupied update folders, packaged copies and a missing home.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "linux_install/update.h"
#include "support/errors.h"
#include "support/paths.h"
#include "update_test_support.h"

#ifndef KICKLET_PACKAGE_LAUNCHER
#error "KICKLET_PACKAGE_LAUNCHER must name the update package's launch.sh"
#endif

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BundleSpec;
using testing::readText;
using testing::TestRoute;
using testing::writeText;

// The one top-level folder every accepted package holds; its name carries the offered version.
const std::string kTop = "ostrel-kxl-1.2.3.4";
const std::string kFile = "ostrel-kxl-1.2.3.4_amd64.zip";
const UpdateOffer kOffer{kFile, "update", "1.2.3.4"};
// Download path of the update channel, which _linuxPackageUri picks for a hyphenated name such as
// kFile.
const std::string kPath = "/download/ostrel.kxl/update";
// The new bundle's host records what it was started with, in its own folder.
const std::string kRecordingHost = "echo \"$KICKLET_UPDATE_PARENT_PID\" > started";

// Sorted so listings compare equal whatever order directory_iterator yields.
std::vector<std::string> listFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the "made by" system of every central directory entry.
void setMadeBy(const std::string& zip, unsigned char host) {
  // Each central directory record starts with PK\x01\x02, followed by the two-byte version-made-by
  // field; its high byte, at offset 5, names the host system.
  std::string bytes = readFileBytes(zip);
  // Each occurrence of the signature is patched; the search resumes 4 bytes past it.
  for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4) {
    bytes[at + 5] = static_cast<char>(host);
  }
  writeFileBytes(zip, bytes);
}

// The package as the server sends it, with a content-disposition naming the file.
TestRoute served(const std::string& zipPath,
                 const std::string& disposition = "attachment; filename=\"" + kFile + "\"") {
  // The body is the archive's bytes; the disposition header lets the downloader compare the file
  // name with the offer.
  return TestRoute::ok(readFileBytes(zipPath)).withHeader("Content-Disposition", disposition);
}

class UpdateDownloadTest : public testing::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // The update folder under test lies beside this kicklet path, at installed()/update.
    _context = contextAt(installed() + "/kicklet");
  }

  std::string stage() const { return root() + "/stage"; }
  std::string updateFolder() const { return installed() + "/update"; }

  // The package folder in the stage, ready to zip: a complete bundle with the real launcher.
  void stageBundle(const std::string& top = kTop, const BundleSpec& bundle = BundleSpec()) {
    // The kicklet is replaced by kRecordingHost, so a test can tell that the new bundle ran and
    // with which parent id.
    testing::makeBundle(
        stage() + "/" + top,
        bundle.withKicklet(kRecordingHost).withLauncher(readFileBytes(KICKLET_PACKAGE_LAUNCHER)));
  }
  std::string zip(const std::vector<std::string>& entries) {
    std::string path = root() + "/package.zip";
    // Removed first so each call builds a new archive and no entry from an earlier case remains.
    fs::remove(path);
    testing::zipEntries(stage(), path, entries);
    return path;
  }

  // One progress call: the status text and, while downloading with a known length, the fraction
  // received.
  struct Report {
    std::string status;
    std::optional<double> fraction;
  };
  std::vector<Report> _reports;
  // The callback only records; tests read _reports after the call returns, and any exception from
  // startLinuxUpdate reaches the test.
  void update(const UpdateOffer& offer = kOffer, const HttpOptions& http = trusting()) {
    _reports.clear();
    startLinuxUpdate(
        _context, server(), offer,
        [&](const std::string& s, std::optional<double> f) {
          _reports.push_back({s, f});
        },
        http);
  }

  LinuxContext _context;
};

TEST_F(UpdateDownloadTest, DownloadsChecksUnpacksAndStartsTheNewBundle) {
  // This leftover must be gone afterwards: the update folder ends with just the top folder and the
  // package.
  writeText(updateFolder() + "/stale/left-over.txt", "old attempt");
  stageBundle();
  fs::create_directories(stage() + "/" + kTop + "/lib");
  std::string noise(300000, '\0');  // does not compress, so the body comes in many chunks
  std::uint32_t seed = 1;
  // A linear congruential step whose top byte per character gives data deflate cannot shrink, so
  // the archive stays near 300000 bytes.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  writeText(stage() + "/" + kTop + "/lib/real.so", noise);
  // A relative link inside the top folder is allowed and must be unpacked as a link, not a copy.
  fs::create_symlink("real.so", stage() + "/" + kTop + "/lib/link.so");
  _server->route(kPath, served(zip({kTop})));

  update();

  const std::string bundle = updateFolder() + "/" + kTop;
  EXPECT_EQ(listFolder(updateFolder()), (std::vector<std::string>{kTop, kFile}));
  // The launcher passed this test's process id to the new bundle, which wrote it with a trailing
  // newline.
  EXPECT_EQ(readText(bundle + "/started"), std::to_string(getpid()) + "\n");
  EXPECT_EQ(fs::read_symlink(bundle + "/lib/link.so"), "real.so");

  // Room for the first download report, at least one more, and the four later stages, so the
  // indexing below stays in range.
  ASSERT_GE(_reports.size(), 6u);
  EXPECT_EQ(_reports.front().status, "Đang tải gói cập nhật…");
  EXPECT_EQ(_reports.front().fraction, 0.0);
  double last = 0;
  std::size_t i = 1;
  // Download reports follow the first with non-decreasing fractions; the loop stops at the first
  // status of a later stage.
  for (; _reports[i].status == "Đang tải gói cập nhật…"; ++i) {
    ASSERT_TRUE(_reports[i].fraction.has_value());
    EXPECT_GE(*_reports[i].fraction, last);
    last = *_reports[i].fraction;
  }
  // More than two download reports show progress was reported per chunk, not only at start and
  // end.
  EXPECT_GT(i, 2u) << "the body arrives in several chunks";
  EXPECT_EQ(last, 1.0);
  const std::string launcher = bundle + "/launch.sh";
  // After the download come checking, unpacking, making the launcher executable and running it,
  // each once, without a fraction, ending the list.
  const std::vector<std::string> rest = {"Đang kiểm tra gói ZIP…", "Đang giải nén bản cập nhật…",
                                         "Đã giải nén. Đang cấp quyền chạy cho " + launcher + "…",
                                         "Đã giải nén. Đang chạy " + launcher + "…"};
  ASSERT_EQ(_reports.size(), i + rest.size());
  for (std::size_t k = 0; k < rest.size(); ++k) {
    EXPECT_EQ(_reports[i + k].status, rest[k]);
    EXPECT_FALSE(_reports[i + k].fraction.has_value());
  }
}

// Each variant must still start the new bundle. The variants are a disposition with no name, one
// with only filename*= (its other.zip is not compared), an unquoted name equal to kFile, no
// disposition and no length, and a backslash in an entry name.
TEST_F(UpdateDownloadTest, AcceptedVariants) {
  const struct {
    const char* name;
    std::function<void(const std::string& stage)> extra;
    std::function<TestRoute(const std::string& zipPath)> answer;
  } cases[] = {
      {"disposition without a file name", nullptr,
       [](const std::string& z) { return served(z, "attachment"); }},
      {"only the extended file name", nullptr,
       [](const std::string& z) { return served(z, "attachment; filename*=UTF-8''other.zip"); }},
      {"unquoted matching name", nullptr,
       [](const std::string& z) { return served(z, "attachment;filename=" + kFile); }},
      {"no disposition and no length", nullptr,
       [](const std::string& z) { return TestRoute::ok(readFileBytes(z)).withoutLength(); }},
      {"backslash separator",
       [](const std::string& s) { writeText(s + "/" + kTop + "\\notes.txt", "notes"); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(stage());
    stageBundle();
    std::vector<std::string> entries = {kTop};
    // The extra file sits at the stage's top with a backslash in its name; the check treats the
    // backslash as a separator, so the entry counts as inside the top folder, unlike the
    // dot-dot-between-backslashes refusal.
    if (c.extra) {
      c.extra(stage());
      entries.push_back(kTop + "\\notes.txt");
    }
    const std::string z = zip(entries);
    // A case without its own answer gets the standard response naming kFile.
    _server->route(kPath, c.answer ? c.answer(z) : served(z));
    ASSERT_NO_THROW(update());
    EXPECT_EQ(readText(updateFolder() + "/" + kTop + "/started"), std::to_string(getpid()) + "\n");
    // Without a length no fraction can be computed, so every download report after the first
    // carries none.
    if (std::string(c.name) == "no disposition and no length") {
      for (std::size_t i = 1; _reports[i].status == "Đang tải gói cập nhật…"; ++i) {
        EXPECT_FALSE(_reports[i].fraction.has_value());
      }
    }
  }
}

// Which Error subclass a refusal must throw.
enum class Kind { format, http, process, fileSystem };

// One refused package: how to stage and list it, byte patches for the built archive, the server's
// answer, and the expected error.
struct Refusal {
  using Prepare = std::function<std::vector<std::string>(const std::string& stage)>;
  using Answer = std::function<TestRoute(const std::string& zipPath)>;
  Refusal(const char* n, Prepare p, std::vector<std::pair<std::string, std::string>> patch,
          Answer a, Kind k, std::string m, bool onlyPackage = false,
          std::optional<unsigned char> host = std::nullopt)
      : name(n),
        prepare(std::move(p)),
        patches(std::move(patch)),
        answer(std::move(a)),
        kind(k),
        message(std::move(m)),
        onlyPackageLeft(onlyPackage),
        madeBy(host) {}
  const char* name;
  Prepare prepare;  // returns the zip entries; none: the staged bundle
  // Replaced in the archive's bytes to get entry names a zip tool would not store; every pair used
  // here has equal lengths, which keeps the archive's offsets and sizes valid.
  std::vector<std::pair<std::string, std::string>> patches;
  Answer answer;  // none: the package with a matching file name
  Kind kind;
  std::string message;                  // empty: any message
  bool onlyPackageLeft;                 // refused before anything was unpacked
  std::optional<unsigned char> madeBy;  // the "made by" system to claim for every entry
};

// Prints a case by its name in gtest output.
void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class UpdateRefusalTest : public UpdateDownloadTest,
                          public ::testing::WithParamInterface<Refusal> {};

// Message expected when a name or link leaves the single top folder, or when the top entry is not
// a plain folder.
const char* const kUnsafe = "Unsafe path in Linux update ZIP.";

// Whatever the case, the error must be of the expected type, nothing may appear at
// installed()/evil.txt, and the new bundle must not have started.
TEST_P(UpdateRefusalTest, RefusesThePackage) {
  const Refusal& r = GetParam();
  stageBundle();
  const std::vector<std::string> entries =
      r.prepare ? r.prepare(stage()) : std::vector<std::string>{kTop};
  const std::string z = zip(entries);
  for (const auto& [from, to] : r.patches) testing::patchBytes(z, from, to);
  if (r.madeBy) setMadeBy(z, *r.madeBy);
  _server->route(kPath, r.answer ? r.answer(z) : served(z));
  HttpOptions http = trusting();
  // Short enough for the stalled-body case to fail quickly; its message quotes this value.
  http.bodyPauseTimeout = 300ms;

  try {
    update(kOffer, http);
    FAIL() << "the package was accepted";
  } catch (const Error& e) {
    // dynamic_cast tests the thrown object's real type, since it is caught through the Error base.
    const bool kindMatches =
        (r.kind == Kind::format && dynamic_cast<const FormatError*>(&e)) ||
        (r.kind == Kind::http && dynamic_cast<const HttpError*>(&e)) ||
        (r.kind == Kind::process && dynamic_cast<const ProcessError*>(&e)) ||
        (r.kind == Kind::fileSystem && dynamic_cast<const FileSystemError*>(&e));
    EXPECT_TRUE(kindMatches) << e.what();
    if (!r.message.empty()) {
      EXPECT_EQ(e.message(), r.message);
    }
    // Any HTTP error must name the full download URL built from the server and channel path.
    if (const auto* httpError = dynamic_cast<const HttpError*>(&e)) {
      EXPECT_EQ(httpError->url(), "https://" + server() + kPath);
    }
  }
  // For refusals made before unpacking, the update folder holds only the downloaded package.
  if (r.onlyPackageLeft) {
    EXPECT_EQ(listFolder(updateFolder()), std::vector<std::string>{kFile});
  }
  EXPECT_FALSE(fs::exists(installed() + "/evil.txt"));
  EXPECT_FALSE(fs::exists(updateFolder() + "/" + kTop + "/started"));
}

// Adds a link inside the staged top folder and lists the whole folder for the archive.
std::vector<std::string> withLink(const std::string& stage, const std::string& name,
                                  const std::string& target) {
  fs::create_symlink(target, stage + "/" + kTop + "/" + name);
  return {kTop};
}

// HTTP errors carry the status, and a redirect is not followed. A mismatched name or short body is
// a format error, an empty or non-ZIP body is refused as not a package, and an archive that starts
// like a ZIP but is broken fails in the process that reads it. All path and link cases are refused
// before unpacking.
INSTANTIATE_TEST_SUITE_P(
    Packages, UpdateRefusalTest,
    ::testing::Values(
        Refusal{"not found", nullptr, {}, [](const std::string& z) { return served(z).withStatus(404); },
                Kind::http, "HTTP 404"},
        Refusal{"redirect", nullptr, {},
                [](const std::string& z) { return served(z).withStatus(302).withHeader("Location", "/x"); },
                Kind::http, "HTTP 302"},
        Refusal{"other file name quoted", nullptr, {},
                [](const std::string& z) { return served(z, "attachment; filename=\"other.zip\""); }, Kind::format,
                "Downloaded ZIP filename does not match metadata."},
        Refusal{"other file name unquoted", nullptr, {},
                [](const std::string& z) { return served(z, "inline;filename=other.zip"); }, Kind::format,
                "Downloaded ZIP filename does not match metadata."},
        Refusal{"body shorter than declared", nullptr, {},
                [](const std::string& z) { return served(z).declaring(static_cast<long>(fs::file_size(z)) + 100); },
                Kind::format, "Incomplete Linux update download."},
        Refusal{"stalled body", nullptr, {}, [](const std::string& z) { return served(z).stallingAfter(50); },
                Kind::http, "No data received for 300 milliseconds."},
        Refusal{"empty body of length 0", nullptr, {}, [](const std::string&) { return TestRoute::ok(""); },
                Kind::format, "Expected a ZIP update package."},
        Refusal{"not a ZIP", nullptr, {}, [](const std::string&) { return TestRoute::ok("<html>"); },
                Kind::format, "Expected a ZIP update package."},
        Refusal{"broken ZIP", nullptr, {}, [](const std::string&) { return TestRoute::ok("PK\x03\x04 broken"); },
                Kind::process, ""},
        Refusal{"names starting with ./",
                [](const std::string& s) {
                  // Staged under a placeholder name that the patch turns into ./ followed by the
                  // top folder's name.
                  writeText(s + "/QQ" + kTop + "/x.txt", "x");
                  return std::vector<std::string>{kTop, "QQ" + kTop};
                },
                {{"QQ" + kTop, "./" + kTop}}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"absolute name",
                [](const std::string& s) {
                  // Staged as Qevil.txt and patched to /evil.txt, a name rooted at the file system
                  // root.
                  writeText(s + "/Qevil.txt", "x");
                  return std::vector<std::string>{kTop, "Qevil.txt"};
                },
                {{"Qevil.txt", "/evil.txt"}}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"dot-dot component",
                [](const std::string& s) {
                  // The two QQ folders become ../../ by patch, so the entry climbs out of the top
                  // folder and the stage.
                  writeText(s + "/" + kTop + "/QQ/QQ/evil.txt", "x");
                  return std::vector<std::string>{kTop};
                },
                {{"QQ/QQ/", "../../"}}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"dot-dot between backslashes",
                [](const std::string& s) {
                  // The name holds literal backslashes; with backslash as a separator it climbs
                  // two levels out.
                  writeText(s + "/" + kTop + "\\..\\..\\evil.txt", "x");
                  return std::vector<std::string>{kTop, kTop + "\\..\\..\\evil.txt"};
                },
                {}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"second top folder",
                [](const std::string& s) {
                  // A second top-level folder beside kTop is refused even though it stays inside
                  // the target.
                  writeText(s + "/other/x.txt", "x");
                  return std::vector<std::string>{kTop, "other"};
                },
                {}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"link leaving the top folder, then an entry through it",
                [](const std::string& s) {
                  // up points two levels above the top folder; the third entry, patched from uq to
                  // up, comes after the link and would be written through it.
                  fs::create_symlink("../..", s + "/" + kTop + "/up");
                  writeText(s + "/" + kTop + "/uq/evil.txt", "x");
                  return std::vector<std::string>{kTop + "/manifest.json", kTop + "/up", kTop + "/uq/evil.txt"};
                },
                {{kTop + "/uq/evil", kTop + "/up/evil"}}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"absolute link", [](const std::string& s) { return withLink(s, "etc", "/etc"); }, {}, nullptr,
                Kind::format, kUnsafe, true},
        Refusal{"link chain climbing out",
                [](const std::string& s) {
                  // a resolves to the top folder itself, so b's target a/a/../../x climbs two
                  // levels above it, although as plain text it reduces to x inside the folder.
                  withLink(s, "a", ".");
                  return withLink(s, "b", "a/a/../../x");
                },
                {}, nullptr, Kind::format, kUnsafe, true},
        Refusal{"top folder is a link",
                [](const std::string& s) {
                  // The top-level entry is a link to sub rather than a folder.
                  fs::remove_all(s + "/" + kTop);
                  fs::create_directories(s + "/sub");
                  fs::create_symlink("sub", s + "/" + kTop);
                  return std::vector<std::string>{kTop};
                },
                {}, nullptr, Kind::format, kUnsafe, true},
        // unzip makes links from VMS entries too, though the listing shows no link for them.
        Refusal{"link from another system", [](const std::string& s) { return withLink(s, "up", "../.."); }, {},
                nullptr, Kind::format, kUnsafe, true, 2},
        Refusal{"manifest of another version",
                [](const std::string& s) {
                  writeText(s + "/" + kTop + "/manifest.json", R"({"applicationId": "ostrel.kxl", "version": "1.2.3.5"})");
                  return std::vector<std::string>{kTop};
                },
                {}, nullptr, Kind::format, "Extracted Linux update version is invalid."},
        Refusal{"manifest of another application",
                [](const std::string& s) {
                  writeText(s + "/" + kTop + "/manifest.json", R"({"applicationId": "other", "version": "1.2.3.4"})");
                  return std::vector<std::string>{kTop};
                },
                {}, nullptr, Kind::format, "Extracted Linux update version is invalid."},
        Refusal{"no manifest",
                [](const std::string& s) {
                  // Without a manifest there is no version to compare, which gives the same
                  // message as a wrong one.
                  fs::remove(s + "/" + kTop + "/manifest.json");
                  return std::vector<std::string>{kTop};
                },
                {}, nullptr, Kind::format, "Extracted Linux update version is invalid."},
        Refusal{"no launcher",
                [](const std::string& s) {
                  // Without launch.sh there is nothing to make runnable or run.
                  fs::remove(s + "/" + kTop + "/launch.sh");
                  return std::vector<std::string>{kTop};
                },
                {}, nullptr, Kind::format, "Extracted Linux update is missing its launcher."},
        Refusal{"launcher fails",
                [](const std::string& s) {
                  // The launcher runs kicklet, which exits with 3; the error's message is its
                  // stderr text with the surrounding spaces trimmed.
                  writeText(s + "/" + kTop + "/kicklet", "#!/bin/sh\necho '  cannot start  ' >&2\nexit 3\n", 0755);
                  return std::vector<std::string>{kTop};
                },
                {}, nullptr, Kind::process, "cannot start"}),
    [](const auto& test) {
      // Same name cleaning as for the metadata cases.
      std::string name = test.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Under a 1 MiB package cap, a 300 ms pause limit and a 1500 ms total limit, each failing download
// must leave the update folder present but empty.
TEST_F(UpdateDownloadTest, FailedDownloadsLeaveNoFileBehind) {
  stageBundle();
  const std::string z = zip({kTop});
  // 4 MiB of body, sent again and again without a length, so only the size cap stops it.
  const std::string big(4 << 20, 'x');
  const struct {
    const char* name;
    TestRoute route;
    std::string message;
  } cases[] = {
      {"not found", served(z).withStatus(404), "HTTP 404"},
      {"other file name", served(z, "attachment; filename=\"other.zip\""),
       "Downloaded ZIP filename does not match metadata."},
      {"declared larger than the cap", served(z).declaring(2 << 20),
       "The Linux update package is too large."},
      {"endless body", TestRoute::ok(big).withoutLength().repeatedForEver(),
       "The Linux update package is too large."},
      {"body shorter than declared", served(z).declaring(static_cast<long>(fs::file_size(z)) + 9),
       "Incomplete Linux update download."},
      {"stalled body", served(z).stallingAfter(50), "No data received for 300 milliseconds."},
      // A byte every 50 ms never pauses long enough; only the limit on the whole download
      // ends it.
      {"trickling body", served(z).trickling(50), "Not finished within 1500 milliseconds."},
  };
  HttpOptions http = trusting();
  http.bodyPauseTimeout = 300ms;
  http.totalTimeout = 1500ms;
  UpdateLimits limits;
  // 1 << 20 = 1048576 bytes, which the declared 2 << 20 = 2097152 exceeds.
  limits.packageBytes = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _server->route(kPath, c.route);
    try {
      startLinuxUpdate(
          _context, server(), kOffer, [](const std::string&, auto) {}, http, limits);
      FAIL() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // listFolder needs the folder to exist, so this also shows the folder is kept while the
    // partial or refused package goes.
    EXPECT_EQ(listFolder(updateFolder()), std::vector<std::string>{});
  }
}

// A server that trickles a byte every 50 ms stays inside every pause limit; the least speed
// cuts it off, and the partial package goes.
TEST_F(UpdateDownloadTest, TricklingDownloadFailsAsStalledAndLeavesNoFile) {
  stageBundle();
  _server->route(kPath, served(zip({kTop})).trickling(50));
  HttpOptions http = trusting();
  // At one byte per 50 ms, about 20 bytes per second, the transfer stays below the 1024 set here
  // for longer than 1000 ms.
  http.lowSpeed = HttpOptions::LowSpeed{1024, 1000ms};
  try {
    update(kOffer, http);
    FAIL() << "accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.message(), "The Linux update download stalled.");
    EXPECT_EQ(e.url(), "https://" + server() + kPath);
  }
  // More than two reports, the last still a download report, show the cut came during the body.
  EXPECT_GT(_reports.size(), 2u) << "the body had begun";
  EXPECT_EQ(_reports.back().status, "Đang tải gói cập nhật…");
  EXPECT_EQ(listFolder(updateFolder()), std::vector<std::string>{});
}

// A stop at any stage before the new bundle starts: the update ends as cancelled, the update
// folder goes with everything downloaded or unpacked, and nothing is started.
TEST_F(UpdateDownloadTest, StopBeforeTheLauncherRemovesWhatWasFetched) {
  const struct {
    const char* name;
    // The predicate picks the report at which to request a stop; downloadReports counts only
    // download statuses so far.
    std::function<bool(const Report&, int downloadReports)> stopAt;
  } cases[] = {
      {"before the request", [](const Report&, int n) { return n == 1; }},
      {"part-way through the body", [](const Report&, int n) { return n == 3; }},
      {"checking", [](const Report& r, int) { return r.status == "Đang kiểm tra gói ZIP…"; }},
      {"unpacking", [](const Report& r, int) { return r.status == "Đang giải nén bản cập nhật…"; }},
      {"making runnable",
       [](const Report& r, int) { return r.status.starts_with("Đã giải nén. Đang cấp quyền"); }},
      {"starting",
       [](const Report& r, int) { return r.status.starts_with("Đã giải nén. Đang chạy"); }},
  };
  stageBundle();
  std::string noise(300000, '\0');  // does not compress: the body comes in many chunks
  std::uint32_t seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  writeText(stage() + "/" + kTop + "/noise.bin", noise);
  _server->route(kPath, served(zip({kTop})));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    int downloadReports = 0;
    bool partialSeen = false;
    const auto report = [&](const std::string& status, std::optional<double> fraction) {
      if (status == "Đang tải gói cập nhật…") ++downloadReports;
      // Records, at the third download report, whether the package file had already been created
      // in the update folder.
      if (downloadReports == 3) partialSeen = fs::exists(updateFolder() + "/" + kFile);
      if (c.stopAt(Report{status, fraction}, downloadReports)) stop.request_stop();
    };
    // updateLimits() supplies the default limits so the stop token can be passed as the last
    // argument.
    EXPECT_THROW(startLinuxUpdate(_context, server(), kOffer, report, trusting(), updateLimits(),
                                  stop.get_token()),
                 CancelledError);
    EXPECT_TRUE(stop.stop_requested());
    // Even a stop at the report for running the launcher removes the whole update folder, not just
    // its contents.
    EXPECT_FALSE(fs::exists(updateFolder()));
    if (std::string(c.name) == "part-way through the body") {
      EXPECT_TRUE(partialSeen) << "the package had begun to arrive";
    }
  }
}

// ZIP bombs: refused from the central directory and a dry inflation, before anything is
// unpacked.
TEST_F(UpdateDownloadTest, PackagesBeyondTheUnpackedLimitsAreRefusedBeforeUnpacking) {
  // 1000003 = 0x000F4243, stored little-endian as those four bytes; zeroing the third declares
  // 0x4243 = 16963 bytes instead.
  const std::size_t zeros = 1000003;  // its size bytes 43 42 0F 00 occur nowhere else
  const struct {
    const char* name;
    int extraFiles;
    std::vector<std::pair<std::string, std::string>> patches;
    std::string message;
  } cases[] = {
      {"too many entries", 40, {}, "The Linux update ZIP has too many entries."},
      {"declared size too large", 0, {}, "The Linux update package is too large."},
      // The directory claims a small size; only inflating shows the real one.
      {"size that lies",
       0,
       {{std::string("\x43\x42\x0F\x00", 4), std::string("\x43\x42\x00\x00", 4)}},
       "The Linux update package is too large."},
  };
  UpdateLimits limits;
  // 40 extra files exceed 30 entries and 1000003 zeros exceed 200000 bytes, while the 16963 bytes
  // claimed by the patched directory pass it, so only the dry inflation finds the excess.
  limits.entries = 30;
  limits.unpackedBytes = 200000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(stage());
    fs::remove_all(updateFolder());
    stageBundle();
    if (c.extraFiles > 0) {
      for (int i = 0; i < c.extraFiles; ++i) {
        writeText(stage() + "/" + kTop + "/many/" + std::to_string(i), "x");
      }
    } else {
      writeText(stage() + "/" + kTop + "/zeros.bin", std::string(zeros, '\0'));
    }
    const std::string z = zip({kTop});
    for (const auto& [from, to] : c.patches) testing::patchBytes(z, from, to);
    // Zeros compress well, so the limits reached are the unpacked ones, not the size on the wire.
    ASSERT_LT(fs::file_size(z), 100000u) << "small on the wire";
    _server->route(kPath, served(z));
    try {
      startLinuxUpdate(
          _context, server(), kOffer, [](const std::string&, auto) {}, trusting(), limits);
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    // Only the downloaded package remains, since nothing was unpacked; the folder is cleared at
    // each case's start because that package stays.
    EXPECT_EQ(listFolder(updateFolder()), std::vector<std::string>{kFile});
  }
}

TEST_F(UpdateDownloadTest, ManifestVersionIsComparedAsText) {
  const UpdateOffer offer{"ostrel-kxl-1.2.3.04_amd64.zip", "update", "1.2.3.04"};
  stageBundle("ostrel-kxl-1.2.3.04");  // its manifest says 1.2.3.4
  _server->route(kPath, served(zip({"ostrel-kxl-1.2.3.04"}),
                               "attachment; filename=\"" + offer.filename + "\""));
  try {
    update(offer);
    FAIL() << "accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Extracted Linux update version is invalid.");
  }
}

TEST_F(UpdateDownloadTest, NothingIsTouchedForAnInvalidOffer) {
  // Three version groups, a name of another form, and a name leaving the update folder.
  const UpdateOffer offers[] = {{"ostrel-kxl-1.2.3_amd64.zip", "update", "1.2.3"},
                                {"other.zip", "update", "1.2.3.4"},
                                {"../" + kFile, "update", "1.2.3.4"}};
  for (const auto& offer : offers) {
    SCOPED_TRACE(offer);
    try {
      update(offer);
      FAIL() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), "Invalid Linux update metadata.");
    }
    // Refused before the update folder is created, before any progress report and before any
    // request.
    EXPECT_FALSE(fs::exists(updateFolder()));
    EXPECT_TRUE(_reports.empty());
  }
  EXPECT_TRUE(_server->requests().empty());
}

TEST_F(UpdateDownloadTest, FileOrLinkInPlaceOfTheUpdateFolderIsRefused) {
  writeText(root() + "/elsewhere/keep.txt", "keep");
  // Something other than a real folder at the update path: a link to another folder or a plain
  // file.
  const std::function<void()> occupy[] = {
      [&] { fs::create_directory_symlink(root() + "/elsewhere", updateFolder()); },
      [&] { writeText(updateFolder(), "a file"); },
  };
  fs::create_directories(installed());
  for (const auto& put : occupy) {
    // Clears the previous case's link or file; fs::remove on a link removes only the link.
    fs::remove(updateFolder());
    put();
    try {
      update();
      FAIL() << "accepted";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.message(), "Invalid Linux update directory.");
      EXPECT_EQ(e.path(), updateFolder());
    }
    // The link's target is left untouched, so the refusal comes without writing through the link.
    EXPECT_EQ(readText(root() + "/elsewhere/keep.txt"), "keep");
  }
  EXPECT_TRUE(_server->requests().empty());
}

TEST_F(UpdateDownloadTest, PackagedCopyIsNeverUpdated) {
  // The package manager owns a packaged copy: nothing is asked, fetched or written.
  _context.packagedFolder = installed();
  // A packaged copy is refused with StateError before any folder is made or request sent.
  EXPECT_THROW(update(), StateError);
  EXPECT_FALSE(fs::exists(updateFolder()));
  EXPECT_TRUE(_server->requests().empty());
}

TEST_F(UpdateDownloadTest, NeedsHome) {
  // Without a home folder the update throws StateError.
  _context.home.reset();
  EXPECT_THROW(update(), StateError);
}

}  // namespace
}  // namespace kicklet
