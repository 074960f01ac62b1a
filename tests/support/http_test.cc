#include "support/http.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/errors.h"
#include "support/http_test_server.h"

namespace kicklet {
namespace {

using testing::HttpsTestServer;
using testing::TempFolder;
using testing::TestRoute;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    server_ = std::make_unique<HttpsTestServer>(folder_->path() + "/server");
  }
  static void TearDownTestSuite() {
    server_.reset();
    folder_.reset();
  }
  void SetUp() override { server_->clearRoutes(); }

  static std::string url(const std::string& path) { return "https://" + server_->address() + path; }
  static HttpOptions trusting() {
    HttpOptions options;
    options.caFile = server_->caFile();
    return options;
  }

  struct Fetched {
    HttpResponse response;
    std::string body;
    int heads = 0;
  };
  static Fetched fetch(const std::string& path, HttpOptions options, bool readBody = true,
                       std::vector<std::string> headers = {}) {
    Fetched f;
    HttpClient client(options);
    f.response = client.get(
        url(path), headers,
        [&](const HttpResponse&) {
          ++f.heads;
          return readBody;
        },
        [&](std::string_view chunk) { f.body.append(chunk); });
    return f;
  }

  static std::unique_ptr<TempFolder> folder_;
  static std::unique_ptr<HttpsTestServer> server_;
};

std::unique_ptr<TempFolder> HttpClientTest::folder_;
std::unique_ptr<HttpsTestServer> HttpClientTest::server_;

TEST_F(HttpClientTest, StreamsBodyAndExposesHeadersAndSendsRequestHeaders) {
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server_->route("/file", TestRoute::ok(body).withHeader("Content-Disposition",
                                                         "attachment; filename=\"a.zip\""));
  const Fetched f = fetch("/file", trusting(), true, {"cache-control: no-cache"});
  EXPECT_EQ(f.response.status, 200);
  EXPECT_EQ(f.heads, 1);
  EXPECT_EQ(f.body, body);
  EXPECT_EQ(f.response.receivedBytes, body.size());
  EXPECT_EQ(f.response.contentLength(), body.size());
  EXPECT_EQ(f.response.header("content-disposition"), "attachment; filename=\"a.zip\"");
  EXPECT_EQ(f.response.header("x-missing"), std::nullopt);
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["cache-control"], "no-cache");
}

TEST_F(HttpClientTest, CertificateIsAlwaysVerified) {
  server_->route("/doc", TestRoute::ok("{}"));
  const std::size_t before = server_->requests().size();
  try {
    fetch("/doc", HttpOptions{});  // the system's trust does not know the test CA
    FAIL() << "an unknown certificate was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.url(), url("/doc"));
  }
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(HttpClientTest, RedirectIsNotFollowedAndItsBodyCanBeDropped) {
  server_->route("/old", TestRoute::ok("moved").withStatus(302).withHeader("Location", "/new"));
  server_->route("/new", TestRoute::ok("new"));
  const Fetched f = fetch("/old", trusting(), false);
  EXPECT_EQ(f.response.status, 302);
  EXPECT_EQ(f.response.header("location"), "/new");
  EXPECT_EQ(f.body, "");
  for (const auto& r : server_->requests()) EXPECT_NE(r["path"], "/new");
}

TEST_F(HttpClientTest, BodyWithoutDeclaredLengthEndsAtClose) {
  server_->route("/plain", TestRoute::ok("abc").withoutLength());
  const Fetched f = fetch("/plain", trusting());
  EXPECT_EQ(f.body, "abc");
  EXPECT_EQ(f.response.contentLength(), std::nullopt);
}

TEST_F(HttpClientTest, BodyShorterThanDeclaredReturnsWhatArrived) {
  server_->route("/short", TestRoute::ok("abc").declaring(10));
  const Fetched f = fetch("/short", trusting());
  EXPECT_EQ(f.body, "abc");
  EXPECT_EQ(f.response.receivedBytes, 3u);
  EXPECT_EQ(f.response.contentLength(), 10u);
}

TEST_F(HttpClientTest, TimeLimitsEndSilentServersAndStalledBodies) {
  struct Case {
    const char* name;
    TestRoute route;
    const char* message;
  };
  const Case cases[] = {
      {"stalled body", TestRoute::ok(std::string(1000, 'x')).stallingAfter(10),
       "No data received for 300 milliseconds."},
      {"no answer", TestRoute::ok("").silenced(), "No response within 300 milliseconds."},
      // A byte every 50 ms never pauses long enough; only the whole exchange's limit ends it.
      {"trickling body", TestRoute::ok(std::string(1000, 'x')).trickling(50),
       "Not finished within 1500 milliseconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/slow", c.route);
    HttpOptions options = trusting();
    options.responseTimeout = 300ms;
    options.bodyPauseTimeout = 300ms;
    options.totalTimeout = 1500ms;
    try {
      fetch("/slow", options);
      FAIL() << "no time-out";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.url(), url("/slow"));
    }
  }
}

TEST_F(HttpClientTest, FailuresCarryTheUrl) {
  const std::string urls[] = {
      "https://127.0.0.1:1/x",                // nothing listens there
      "http://" + server_->address() + "/x",  // plain http is refused
  };
  for (const auto& u : urls) {
    SCOPED_TRACE(u);
    HttpClient client(trusting());
    try {
      client.get(u, {}, nullptr, nullptr);
      FAIL() << "no failure";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.url(), u);
      EXPECT_FALSE(e.message().empty());
    }
  }
}

TEST_F(HttpClientTest, HandlerExceptionPropagates) {
  server_->route("/file", TestRoute::ok("abc"));
  HttpClient client(trusting());
  EXPECT_THROW(
      client.get(url("/file"), {}, nullptr, [](std::string_view) { throw FormatError("stop"); }),
      FormatError);
}

}  // namespace
}  // namespace kicklet
