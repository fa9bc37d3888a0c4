// The HTTP client against the loopback server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LoopbackServer.h"
#include "NetTestSupport.h"
#include "TlsTestServer.h"
#include "net/TSimpleHttp.h"
#include "winshim/testing.h"

namespace {

using qvtest::HttpReply;
using qvtest::HttpRequestRecord;
using qvtest::LoopbackServer;
using qvtest::Misbehaviour;
using qvtest::WaitUntil;
using winshim::testing::HttpFault;

// ---- encoding and request building (no network) ----

struct EncodeCase {
  const char* in;
  const char* out;
};

class UrlEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Each reserved ASCII byte becomes % plus two uppercase hex digits, and space becomes %20, never
// +; bytes at 0x80 and above, control bytes and ~(*)!'-._ pass through unchanged.
TEST_P(UrlEncodeTest, EncodesExactlyTheReservedBytes) {
  EXPECT_STREQ(TSimpleHttp::UrlEncode(GetParam().in).CStr(), GetParam().out);
}

// For example, "100%" becomes "100%25", because the percent sign itself is reserved.
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlEncodeTest,
    ::testing::Values(EncodeCase{"a b&c=d", "a%20b%26c%3Dd"}, EncodeCase{"100%", "100%25"}, EncodeCase{"x+y", "x%2By"},
                      EncodeCase{"~(*)!'-._", "~(*)!'-._"}, EncodeCase{"\xC3\xA9\x01\x7F", "\xC3\xA9\x01\x7F"},
                      EncodeCase{" \"#$%&+,/:;<=>?@[\\]^`{|}",
                                 "%20%22%23%24%25%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
                      EncodeCase{"", ""}));

// A null text gives an empty string.
TEST(SimpleHttpBuild, NullTextEncodesEmpty) { EXPECT_STREQ(TSimpleHttp::UrlEncode(nullptr).CStr(), ""); }

// With GET, the parameters are appended after ? and joined by &, and there is no form body.
TEST(SimpleHttpBuild, GetParametersGoIntoTheQuery) {
  TSimpleHttp http;
  http.SetUrl("http://h/go/hiscore", false, nullptr);
  http.AddParameter("a", "1");
  http.AddParameterInt("n", 500);
  EXPECT_STREQ(http.GetUrl().CStr(), "http://h/go/hiscore?a=1&n=500");
  EXPECT_STREQ(http.GetFormBody().CStr(), "");
}

// With POST, the URL stays bare and the same parameters form the body.
TEST(SimpleHttpBuild, PostParametersGoIntoTheBody) {
  TSimpleHttp http;
  http.SetUrl("http://h/go/hiscore", true, nullptr);
  http.AddParameter("a", "1");
  http.AddParameterInt("n", 500);
  EXPECT_STREQ(http.GetUrl().CStr(), "http://h/go/hiscore");
  EXPECT_STREQ(http.GetFormBody().CStr(), "a=1&n=500");
  // A new URL starts a new parameter list.
  http.SetUrl("http://h/x", false, nullptr);
  http.AddParameter("name with space", "v&w");
  // Only the value is encoded: the name keeps its spaces, while the & in the value becomes %26.
  EXPECT_STREQ(http.GetUrl().CStr(), "http://h/x?name with space=v%26w");
  EXPECT_STREQ(http.GetFormBody().CStr(), "");
}

// Before any Start, the status is already 2 and there is no data.
TEST(SimpleHttpBuild, NoRequestMeansFailedAndNoData) {
  TSimpleHttp http;
  EXPECT_EQ(http.GetStatus(), 2);
  EXPECT_EQ(http.GetData(), nullptr);
}

// ---- against the loopback server ----

class SimpleHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echoes the method, target and body inside a hiscore element, so each test can read back
    // exactly what was sent.
    server_.SetHandler([](const HttpRequestRecord& r) {
      return HttpReply{200, "<hiscore>" + r.method + " " + r.target + " " + r.body + "</hiscore>", "text/xml"};
    });
  }
  void TearDown() override {
    // The fault and timeout settings live in winshim's testing state, not in this object, so each
    // test clears them.
    winshim::testing::ClearHttpFaults();
    winshim::testing::SetHttpTimeouts(0, 0);
  }

  // Polls like the game does, once per "frame".
  int Finish(TSimpleHttp& http) {
    // Status 0 means the request is still running; the test fails if the wait ends while it is
    // still 0.
    EXPECT_TRUE(WaitUntil([&] { return http.GetStatus() != 0; }));
    return http.GetStatus();
  }

  LoopbackServer server_;
  qvtest::LogCapture log_;
};

TEST_F(SimpleHttpTest, GetReturnsTheReplyAndSendsTheQuery) {
  TSimpleHttp http;
  http.SetUrl(server_.Url("/go/hiscore").c_str(), false, nullptr);
  http.AddParameter("a", "1");
  http.AddParameterInt("n", 500);
  // Start returns non-null once the request is under way.
  ASSERT_NE(http.Start(1), nullptr);
  EXPECT_EQ(http.GetData(), nullptr);  // nothing before completion (or the reply, if it was very fast)
  ASSERT_EQ(Finish(http), 1);
  ASSERT_NE(http.GetData(), nullptr);
  // A GET has an empty body, hence the space before the closing tag.
  EXPECT_STREQ(http.GetData(), "<hiscore>GET /go/hiscore?a=1&n=500 </hiscore>");
  auto open = winshim::testing::LastHttpOpen();
  // A plain GET opens by URL, with NO_CACHE_WRITE as its only flag.
  EXPECT_TRUE(open.byUrl);
  EXPECT_EQ(open.flags, INTERNET_FLAG_NO_CACHE_WRITE);
  EXPECT_EQ(server_.LastRequest().Header("user-agent"), "qvlib");
}

TEST_F(SimpleHttpTest, PostSendsTheFormBody) {
  TSimpleHttp http;
  http.SetUrl(server_.Url("/go/hiscore").c_str(), true, nullptr);
  http.AddParameter("a", "1");
  http.AddParameterInt("n", 500);
  http.Start(1);
  ASSERT_EQ(Finish(http), 1);
  EXPECT_STREQ(http.GetData(), "<hiscore>POST /go/hiscore a=1&n=500</hiscore>");
  HttpRequestRecord rec = server_.LastRequest();
  EXPECT_EQ(rec.Header("content-type"), "application/x-www-form-urlencoded");
  auto open = winshim::testing::LastHttpOpen();
  EXPECT_FALSE(open.byUrl);
  EXPECT_EQ(open.verb, "POST");
  EXPECT_EQ(open.port, server_.Port());
  EXPECT_EQ(open.flags, INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE);
}

TEST_F(SimpleHttpTest, EmptyReplyCompletesWithEmptyText) {
  server_.SetHandler([](const HttpRequestRecord&) { return HttpReply{200, "", "text/plain"}; });
  TSimpleHttp http;
  http.SetUrl(server_.Url("/").c_str(), false, nullptr);
  http.Start(1);
  ASSERT_EQ(Finish(http), 1);
  // An empty reply still completes with a non-null empty text, which sets it apart from a failed
  // request.
  ASSERT_NE(http.GetData(), nullptr);
  EXPECT_STREQ(http.GetData(), "");
}

TEST_F(SimpleHttpTest, LargeReplyArrivesWhole) {
  std::string body;
  // About 300000 bytes of numbers, so the reply arrives in many pieces that must be joined in
  // order.
  for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
  server_.SetHandler([&](const HttpRequestRecord&) { return HttpReply{200, body, "text/plain"}; });
  TSimpleHttp http;
  http.SetUrl(server_.Url("/").c_str(), false, nullptr);
  http.Start(1);
  ASSERT_EQ(Finish(http), 1);
  EXPECT_EQ(std::string(http.GetData()), body);
}

struct ModeCase {
  const char* label;
  Misbehaviour mode;
  int status;
  const char* data;  // expected text for status 1, or null for "any"
};

class SimpleHttpMisbehaviourTest : public SimpleHttpTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SimpleHttpMisbehaviourTest, EndsWithTheRightStatus) {
  const ModeCase& c = GetParam();
  // Only the stalling server needs a short stall limit; the others must finish on their own.
  if (c.mode == Misbehaviour::Stall) winshim::testing::SetHttpTimeouts(0, 400);
  // A 3000-byte reply; kSlowBody below has the same content.
  server_.SetHandler([](const HttpRequestRecord&) { return HttpReply{200, std::string(3000, 's'), "text/xml"}; });
  server_.SetMisbehaviour(c.mode);
  TSimpleHttp http;
  http.SetUrl(server_.Url("/go/hiscore").c_str(), false, nullptr);
  http.Start(1);
  ASSERT_EQ(Finish(http), c.status);
  // Completed transfers always have data; failed ones never do.
  if (c.status == 1) {
    ASSERT_NE(http.GetData(), nullptr);
    if (c.data) {
      EXPECT_STREQ(http.GetData(), c.data);
    }
  } else {
    EXPECT_EQ(http.GetData(), nullptr);
  }
}

// Defined above the instantiation, so it is constructed before the case list takes its c_str().
const std::string kSlowBody(3000, 's');

// Status reports the transfer, not the HTTP code. A 500 page or an unparsable body still completes
// with 1, while a stall past the 400 ms limit, a cut, garbled or oversized reply, or a closed
// connection ends in 2.
INSTANTIATE_TEST_SUITE_P(Modes, SimpleHttpMisbehaviourTest,
                         ::testing::Values(ModeCase{"Slow", Misbehaviour::Slow, 1, kSlowBody.c_str()},
                                           ModeCase{"Stall", Misbehaviour::Stall, 2, nullptr},
                                           ModeCase{"Truncated", Misbehaviour::Truncated, 2, nullptr},
                                           ModeCase{"GarbageReply", Misbehaviour::GarbageReply, 2, nullptr},
                                           ModeCase{"GarbageBody", Misbehaviour::GarbageBody, 1, nullptr},
                                           ModeCase{"Oversized", Misbehaviour::Oversized, 2, nullptr},
                                           ModeCase{"ErrorStatus", Misbehaviour::ErrorStatus, 1,
                                                    "<html><body>Internal Server Error</body></html>"},
                                           ModeCase{"CloseAtOnce", Misbehaviour::CloseAtOnce, 2, nullptr}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.label); });

TEST_F(SimpleHttpTest, AbandonedRequestStopsMidTransferAndFreesItself) {
  // Counts the open handles with the shared session already open; the test later expects the count
  // to return to this baseline.
  size_t baseHandles = 0;
  {
    TSimpleHttp warm;  // opens the shared session
    warm.SetUrl(server_.Url("/").c_str(), false, nullptr);
    baseHandles = winshim::testing::OpenInternetHandleCount();
  }
  // Drip keeps the transfer running, so it can be abandoned midway.
  server_.SetMisbehaviour(Misbehaviour::Drip);
  {
    TSimpleHttp http;
    http.SetUrl(server_.Url("/endless").c_str(), false, nullptr);
    http.Start(1);
    ASSERT_TRUE(server_.WaitForRequests(1));
    // After 50 ms the request is still running and has no data.
    Sleep(50);
    EXPECT_EQ(http.GetStatus(), 0);
    EXPECT_EQ(http.GetData(), nullptr);
    // Starting again abandons the running request.
    http.Start(1);
    ASSERT_TRUE(server_.WaitForRequests(2));
  }  // destruction abandons the second one
  // Both workers notice, close their connections and free their records.
  EXPECT_TRUE(WaitUntil([&] { return server_.ActiveConnections() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return winshim::testing::OpenInternetHandleCount() == baseHandles; }));
}

TEST_F(SimpleHttpTest, NewUrlAbandonsAndTheNextRequestWorks) {
  server_.SetMisbehaviour(Misbehaviour::Drip);
  TSimpleHttp http;
  http.SetUrl(server_.Url("/endless").c_str(), false, nullptr);
  http.Start(1);
  ASSERT_TRUE(server_.WaitForRequests(1));
  // A new URL drops the running request at once, so the status is 2 before any reply.
  http.SetUrl(server_.Url("/next").c_str(), false, nullptr);
  EXPECT_EQ(http.GetStatus(), 2);  // forgotten
  server_.SetMisbehaviour(Misbehaviour::None);
  // With the server back to normal, the next request on the same object completes.
  http.Start(1);
  ASSERT_EQ(Finish(http), 1);
  EXPECT_STREQ(http.GetData(), "<hiscore>GET /next </hiscore>");
}

TEST_F(SimpleHttpTest, ReplyIntoATargetFile) {
  qvtest::ScratchUserFolder folder;
  TSimpleHttp http;
  // The reply goes into a file under the user folder instead of memory.
  http.SetUrl(server_.Url("/file").c_str(), false, "user:reply.xml");
  http.Start(1);
  ASSERT_EQ(Finish(http), 1);
  EXPECT_EQ(http.GetData(), nullptr);  // the reply went to the file
  std::ifstream in(folder.Path() / "reply.xml", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "<hiscore>GET /file </hiscore>");
}

TEST_F(SimpleHttpTest, TargetFileThatCannotBeCreatedGivesStatus3) {
  qvtest::ScratchUserFolder folder;
  // A plain file named blocker makes a folder of that name impossible to create.
  std::ofstream(folder.Path() / "blocker") << "a file where a folder would have to be";
  // Neither target file can be created, and that ends with status 3 rather than 2.
  for (const char* target : {"user:blocker/reply.xml", "noroot:reply.xml"}) {
    TSimpleHttp http;
    http.SetUrl(server_.Url("/file").c_str(), false, target);
    http.Start(1);
    EXPECT_EQ(Finish(http), 3) << target;
    EXPECT_EQ(http.GetData(), nullptr);
  }
}

struct FaultCase {
  const char* label;
  HttpFault point;
  int count;
  bool post;
  int status;
  const char* logLine;  // expected log line, or "" for none
  bool https = false;   // the connect way (the loopback server speaks plain HTTP, so only failures count)
};

class SimpleHttpFaultTest : public SimpleHttpTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimpleHttpFaultTest, FailingHttp) {
  const FaultCase& c = GetParam();
  TSimpleHttp http;
  std::string url = server_.Url("/f");
  // Replaces the four letters "http" with "https", keeping host, port and path.
  if (c.https) url.replace(0, 4, "https");
  http.SetUrl(url.c_str(), c.post, nullptr);
  http.AddParameter("a", "1");
  // The chosen point fails count times in a row.
  winshim::testing::InjectHttpFault(c.point, c.count);
  http.Start(1);
  EXPECT_EQ(Finish(http), c.status);
  // An empty logLine means nothing may be logged at all.
  if (*c.logLine) {
    EXPECT_TRUE(log_.Contains(c.logLine)) << log_.All();
  } else {
    EXPECT_EQ(log_.All(), "");
  }
}

// One invalid session is reopened and the request completes, while a second one in a row fails
// silently. Connect failures log the way taken (by URL, POST or HTTPS) with the error number.
INSTANTIATE_TEST_SUITE_P(
    Points, SimpleHttpFaultTest,
    ::testing::Values(
        // An invalid session is reopened once, silently.
        FaultCase{"InvalidSessionGet", HttpFault::InvalidSession, 1, false, 1, ""},
        FaultCase{"InvalidSessionPost", HttpFault::InvalidSession, 1, true, 1, ""},
        FaultCase{"InvalidSessionTwice", HttpFault::InvalidSession, 2, false, 2, ""},
        FaultCase{"ConnectGet", HttpFault::Connect, 1, false, 2, "Error creating connection (InternetOpenUrl) 12029"},
        FaultCase{"ConnectPost", HttpFault::Connect, 1, true, 2, "Error creating connection (POST) 12029"},
        FaultCase{"ConnectHttps", HttpFault::Connect, 1, false, 2, "Error creating connection (HTTPS) 12029", true},
        FaultCase{"InvalidSessionTwiceHttps", HttpFault::InvalidSession, 2, false, 2, "", true},
        FaultCase{"SendPost", HttpFault::Send, 1, true, 2, ""},
        FaultCase{"QueryData", HttpFault::QueryData, 1, false, 2, ""},
        FaultCase{"Read", HttpFault::Read, 1, false, 2, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

struct RouteCase {
  const char* label;
  const char* url;  // %d = the server's port
  bool post;
  bool byUrl;
  const char* verb;
  DWORD flags;
  int port;  // -1: the server's port
};

class SimpleHttpRouteTest : public SimpleHttpTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(SimpleHttpRouteTest, ChoosesTheWayBySchemeAndVerb) {
  const RouteCase& c = GetParam();
  // Longer timeouts let a TLS attempt against a plain server, or a port with nothing listening,
  // end within the wait.
  winshim::testing::SetHttpTimeouts(2000, 2000);
  char url[256];
  snprintf(url, sizeof url, c.url, server_.Port());
  TSimpleHttp http;
  http.SetUrl(url, c.post, nullptr);
  http.Start(1);
  Finish(http);  // https against a plain server, or nothing listening: any end will do
  auto open = winshim::testing::LastHttpOpen();
  EXPECT_EQ(open.byUrl, c.byUrl);
  EXPECT_EQ(open.verb, c.verb);
  EXPECT_EQ(open.flags, c.flags);
  // The port is checked only on the connect way, not when the request is opened by URL.
  if (!c.byUrl) {
    EXPECT_EQ(open.port, c.port < 0 ? server_.Port() : c.port);
  }
}

// HTTPS adds SECURE to the flags a plain POST uses.
constexpr DWORD kSecure = INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr DWORD kPlainPost = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;

// HTTPS takes the connect way even for GET, using 443 when the URL names no port, and a plain POST
// without a port uses 80. An uppercase scheme is not taken as HTTPS, so it is opened by URL as a
// plain GET.
INSTANTIATE_TEST_SUITE_P(
    Routes, SimpleHttpRouteTest,
    ::testing::Values(RouteCase{"HttpsGetWithPort", "https://127.0.0.1:%d/x", false, false, "GET", kSecure, -1},
                      RouteCase{"HttpsGetDefaultPort", "https://127.0.0.1/x", false, false, "GET", kSecure, 443},
                      RouteCase{"HttpsPost", "https://127.0.0.1:%d/x", true, false, "POST", kSecure, -1},
                      RouteCase{"HttpPostDefaultPort", "http://127.0.0.1/x", true, false, "POST", kPlainPost, 80},
                      RouteCase{"UpperCaseSchemeIsPlainGet", "HTTPS://127.0.0.1:%d/x", false, true, "GET",
                                INTERNET_FLAG_NO_CACHE_WRITE, 0}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.label); });

TEST_F(SimpleHttpTest, HttpsRequestsVerifyTheServer) {
  qvtest::TlsTestServer tls("IP:127.0.0.1");
  // Skipped where openssl cannot run the server.
  if (!tls.Usable()) GTEST_SKIP() << "openssl is not available";
  std::string url = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/";
  TSimpleHttp http;
  http.SetUrl(url.c_str(), false, nullptr);
  http.Start(1);
  EXPECT_EQ(Finish(http), 2);  // a self-signed certificate is not trusted
  // Trusting the server's own certificate lets the same request complete.
  winshim::testing::SetHttpTrustedCertificates(tls.Certificate());
  http.SetUrl(url.c_str(), false, nullptr);
  http.Start(1);
  EXPECT_EQ(Finish(http), 1);
  // Cleared before the assertions below, which would return early and leave the certificate
  // trusted for later tests.
  winshim::testing::SetHttpTrustedCertificates("");
  ASSERT_NE(http.GetData(), nullptr);
  EXPECT_GT(strlen(http.GetData()), 0u);
}

TEST_F(SimpleHttpTest, OverlongPathFailsTheConnectWay) {
  TSimpleHttp http;
  // A 400-character path on a POST request.
  std::string url = server_.Url("/") + std::string(400, 'p');
  http.SetUrl(url.c_str(), true, nullptr);
  http.Start(1);
  EXPECT_EQ(Finish(http), 2);
  // The failure is logged with the POST way and the error number 122.
  EXPECT_TRUE(log_.Contains("Error creating connection (POST) 122")) << log_.All();
}

}  // namespace
