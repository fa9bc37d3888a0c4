// The WinInet stand-in against the loopback server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "LoopbackServer.h"
#include "TlsTestServer.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using qvtest::HttpReply;
using qvtest::HttpRequestRecord;
using qvtest::LoopbackServer;
using qvtest::Misbehaviour;
using winshim::testing::HttpFault;

// ok is set only when a successful availability query reports 0 bytes. error holds GetLastError of
// the first failing call, and body keeps whatever was read before it.
struct ReadResult {
  bool ok = false;
  DWORD error = 0;
  std::string body;
};

// Reads like the engine's client: ask what is available, then read it.
ReadResult ReadAll(HINTERNET h) {
  ReadResult r;
  // Each read asks for at most min(avail, 32768) bytes. For example, an availability of 40000
  // takes reads of 32768 and then 7232.
  char buf[32768];
  for (;;) {
    DWORD avail = 0;
    if (!InternetQueryDataAvailable(h, &avail, 0, 0)) {
      r.error = GetLastError();
      return r;
    }
    // A successful query that reports 0 bytes is the only way this loop ends with ok set.
    if (avail == 0) break;
    while (avail > 0) {
      DWORD got = 0;
      if (!InternetReadFile(h, buf, std::min<DWORD>(avail, sizeof buf), &got)) {
        r.error = GetLastError();
        return r;
      }
      // A zero-byte read leaves the inner loop with avail unspent, and the outer loop asks again
      // how much is available.
      if (got == 0) break;
      r.body.append(buf, got);
      // Subtracting min(avail, got) rather than got keeps the unsigned count from wrapping to a
      // huge value if a read returns more than was reported.
      avail -= std::min(avail, got);
    }
  }
  r.ok = true;
  return r;
}

class WinInetTest : public ::testing::Test {
 protected:
  // The handle count is taken before the session opens, so TearDown can compare against it after
  // closing the session. The default handler echoes the method and target into the body, so tests
  // can see exactly what request line the server received.
  void SetUp() override {
    baseHandles_ = winshim::testing::OpenInternetHandleCount();
    session_ = InternetOpenA("qvlib", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(session_, nullptr);
    server_.SetHandler([](const HttpRequestRecord& r) {
      return HttpReply{200, "<hiscore>" + r.method + " " + r.target + "</hiscore>", "text/xml"};
    });
  }
  // Faults, timeouts and the handle count are process-wide settings. They are reset here so one
  // test's settings cannot reach the next. The count check comes last, after the session is
  // closed, so any request or connection handle a test left open shows up as a mismatch.
  void TearDown() override {
    InternetCloseHandle(session_);
    winshim::testing::ClearHttpFaults();
    winshim::testing::SetHttpTimeouts(0, 0);
    EXPECT_EQ(winshim::testing::OpenInternetHandleCount(), baseHandles_);
  }

  LoopbackServer server_;
  HINTERNET session_ = nullptr;
  size_t baseHandles_ = 0;
};

TEST_F(WinInetTest, GetByUrlReadsTheWholeReply) {
  // The query string must reach the server unchanged. The user agent the server sees is the name
  // given to InternetOpenA.
  HINTERNET h = InternetOpenUrlA(session_, server_.Url("/go/hiscore?a=1&n=500").c_str(), nullptr, 0,
                                 INTERNET_FLAG_NO_CACHE_WRITE, 0);
  ASSERT_NE(h, nullptr) << GetLastError();
  ReadResult r = ReadAll(h);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "<hiscore>GET /go/hiscore?a=1&n=500</hiscore>");
  DWORD code = 0, size = sizeof code;
  // With HTTP_QUERY_FLAG_NUMBER the status arrives as a DWORD in code, and size gives the buffer
  // size in bytes.
  ASSERT_TRUE(HttpQueryInfoA(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr));
  EXPECT_EQ(code, 200u);
  EXPECT_TRUE(InternetCloseHandle(h));
  HttpRequestRecord rec = server_.LastRequest();
  EXPECT_EQ(rec.Header("user-agent"), "qvlib");
  EXPECT_EQ(rec.Param("n"), "500");
}

TEST_F(WinInetTest, PostThroughConnectionSendsHeadersAndBody) {
  HINTERNET c = InternetConnectA(session_, "127.0.0.1", server_.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(c, nullptr);
  HINTERNET r = HttpOpenRequestA(c, "POST", "/go/hiscore", nullptr, nullptr, nullptr,
                                 INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE, 0);
  ASSERT_NE(r, nullptr);
  // A length of static_cast<DWORD>(-1) tells WinInet the header string is null-terminated.
  ASSERT_TRUE(HttpAddRequestHeadersA(r, "Content-Type: application/x-www-form-urlencoded", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD));
  std::string body = "a=1&n=500";
  ASSERT_TRUE(HttpSendRequestA(r, nullptr, 0, body.data(), static_cast<DWORD>(body.size()))) << GetLastError();
  ReadResult res = ReadAll(r);
  EXPECT_TRUE(res.ok);
  EXPECT_EQ(res.body, "<hiscore>POST /go/hiscore</hiscore>");
  HttpRequestRecord rec = server_.LastRequest();
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.body, body);
  EXPECT_EQ(rec.Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(rec.Header("pragma"), "no-cache");
  EXPECT_EQ(rec.Header("expect"), "");
  InternetCloseHandle(r);
  InternetCloseHandle(c);
}

TEST_F(WinInetTest, EmptyBodyEndsAtOnce) {
  // With an empty body, the first availability query already reports 0, so ReadAll succeeds
  // without a single read.
  server_.SetHandler([](const HttpRequestRecord&) { return HttpReply{200, "", "text/plain"}; });
  HINTERNET h = InternetOpenUrlA(session_, server_.Url("/").c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  ReadResult r = ReadAll(h);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "");
  InternetCloseHandle(h);
}

TEST_F(WinInetTest, BytesThatCannotTravelRawAreEscaped) {
  // The space, the non-ASCII bytes and the 0x01 byte must be percent-escaped on the wire. The
  // server must then decode the parameter back to exactly the original bytes.
  HINTERNET h = InternetOpenUrlA(session_, server_.Url("/go/hiscore?name=a b\xC3\xA9\x01").c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(h, nullptr) << GetLastError();
  ReadAll(h);
  InternetCloseHandle(h);
  HttpRequestRecord rec = server_.LastRequest();
  EXPECT_EQ(rec.target, "/go/hiscore?name=a%20b%C3%A9%01");
  EXPECT_EQ(rec.Param("name"), "a b\xC3\xA9\x01");
}

struct MisbehaviourCase {
  const char* label;
  Misbehaviour mode;
  bool opens;        // the request gets a reply head
  bool readsToEnd;   // the body can be read to its end
  DWORD error;       // GetLastError of the failing call (0: any)
  DWORD statusCode;  // for replies that open
};

// Runs the same 5000-byte reply through each way the loopback server can misbehave.
class WinInetMisbehaviourTest : public WinInetTest, public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(WinInetMisbehaviourTest, EndsCleanly) {
  const MisbehaviourCase& c = GetParam();
  // Only the stalling server needs a short stall limit; the others must finish on their own.
  if (c.mode == Misbehaviour::Stall) winshim::testing::SetHttpTimeouts(0, 400);
  server_.SetHandler([](const HttpRequestRecord&) { return HttpReply{200, std::string(5000, 'q'), "text/xml"}; });
  server_.SetMisbehaviour(c.mode);
  HINTERNET h = InternetOpenUrlA(session_, server_.Url("/go/hiscore").c_str(), nullptr, 0, 0, 0);
  // GetLastError is captured right away, before any other call can overwrite it.
  DWORD openError = h ? 0 : GetLastError();
  ASSERT_EQ(h != nullptr, c.opens) << openError;
  if (!h) {
    if (c.error) {
      EXPECT_EQ(openError, c.error);
    }
    return;
  }
  DWORD code = 0, size = sizeof code;
  ASSERT_TRUE(HttpQueryInfoA(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr));
  EXPECT_EQ(code, c.statusCode);
  ReadResult r = ReadAll(h);
  EXPECT_EQ(r.ok, c.readsToEnd);
  if (!r.ok && c.error) {
    EXPECT_EQ(r.error, c.error);
  }
  // In every mode, including Oversized, the client never hands over more than
  // INTERNET_MAX_REPLY_BYTES.
  EXPECT_LE(r.body.size(), INTERNET_MAX_REPLY_BYTES);
  if (c.mode == Misbehaviour::Slow) {
    EXPECT_EQ(r.body, std::string(5000, 'q'));
  }
  EXPECT_TRUE(InternetCloseHandle(h));
}

// With error 0, any error code is accepted. GarbageReply and CloseAtOnce must fail before a handle
// opens. Stall, under the 400 ms limit set in the test, must fail while reading with
// ERROR_INTERNET_TIMEOUT. ErrorStatus opens and reads fully but reports 500. Each label becomes
// the test name.
INSTANTIATE_TEST_SUITE_P(
    Modes, WinInetMisbehaviourTest,
    ::testing::Values(
        MisbehaviourCase{"Slow", Misbehaviour::Slow, true, true, 0, 200},
        MisbehaviourCase{"Stall", Misbehaviour::Stall, true, false, ERROR_INTERNET_TIMEOUT, 200},
        MisbehaviourCase{"Truncated", Misbehaviour::Truncated, true, false, ERROR_INTERNET_CONNECTION_ABORTED, 200},
        MisbehaviourCase{"GarbageReply", Misbehaviour::GarbageReply, false, false, 0, 0},
        MisbehaviourCase{"GarbageBody", Misbehaviour::GarbageBody, true, true, 0, 200},
        MisbehaviourCase{"Oversized", Misbehaviour::Oversized, true, false, ERROR_INTERNET_CONNECTION_ABORTED, 200},
        MisbehaviourCase{"ErrorStatus", Misbehaviour::ErrorStatus, true, true, 0, 500},
        MisbehaviourCase{"CloseAtOnce", Misbehaviour::CloseAtOnce, false, false, ERROR_HTTP_INVALID_SERVER_RESPONSE,
                         0}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& info) { return std::string(info.param.label); });

TEST_F(WinInetTest, RefusedConnectionFails) {
  // The zeroed address has port 0, so bind gets a free port from the system and getsockname reads
  // it back. Closing the socket right after leaves a port where the connection is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  EXPECT_EQ(InternetOpenUrlA(session_, url.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(WinInetTest, SecureRequestToAPlainServerFails) {
  HINTERNET c = InternetConnectA(session_, "127.0.0.1", server_.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(c, nullptr);
  // INTERNET_FLAG_SECURE against the plain loopback server must make the send fail. Any nonzero
  // error is accepted.
  HINTERNET r = HttpOpenRequestA(c, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  InternetCloseHandle(r);
  InternetCloseHandle(c);
}

struct TlsCase {
  const char* label;
  const char* altName;
  bool trust;
  DWORD error;  // 0: the request succeeds
};

class WinInetTlsTest : public WinInetTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(WinInetTlsTest, CertificateIsVerified) {
  const TlsCase& c = GetParam();
  // If the TLS server cannot start, the case is skipped rather than failed.
  qvtest::TlsTestServer tls(c.altName);
  if (!tls.Usable()) GTEST_SKIP() << "openssl is not available";
  if (c.trust) winshim::testing::SetHttpTrustedCertificates(tls.Certificate());
  HINTERNET conn = InternetConnectA(session_, "127.0.0.1", tls.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(conn, nullptr);
  HINTERNET r = HttpOpenRequestA(conn, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
  ASSERT_NE(r, nullptr);
  BOOL sent = HttpSendRequestA(r, nullptr, 0, nullptr, 0);
  DWORD error = sent ? 0 : GetLastError();
  // The trusted certificate is cleared before any assertion can end the test, because TearDown
  // does not reset it. A trusted certificate left over would change later cases.
  winshim::testing::SetHttpTrustedCertificates("");
  if (c.error == 0) {
    ASSERT_TRUE(sent) << error;
    ReadResult body = ReadAll(r);
    EXPECT_TRUE(body.ok);
    EXPECT_FALSE(body.body.empty());
  } else {
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, c.error);
  }
  InternetCloseHandle(r);
  InternetCloseHandle(conn);
}

INSTANTIATE_TEST_SUITE_P(Certificates, WinInetTlsTest,
                         ::testing::Values(TlsCase{"Trusted", "IP:127.0.0.1", true, 0},
                                           TlsCase{"UntrustedIssuer", "IP:127.0.0.1", false, ERROR_INTERNET_INVALID_CA},
                                           TlsCase{"OtherHostName", "DNS:other.example", true,
                                                   ERROR_INTERNET_SEC_CERT_CN_INVALID}),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.label); });

TEST_F(WinInetTest, HandlesAreCheckedBeforeUse) {
  HINTERNET other = InternetOpenA("qvlib", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_TRUE(InternetCloseHandle(other));
  // A handle closed once is rejected the second time, and it is then refused by every call that
  // takes it.
  EXPECT_FALSE(InternetCloseHandle(other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(InternetOpenUrlA(other, server_.Url("/").c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(InternetConnectA(other, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A session is not a request.
  DWORD n = 0;
  // A session handle passed where a request handle belongs gives a handle-type error, not
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(InternetQueryDataAvailable(session_, &n, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  char buf[4];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(nullptr, buf, sizeof buf, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinInetTest, UnsupportedSchemeIsRefused) {
  // Only the HTTP schemes are opened. ftp and file URLs are refused before any connection is made.
  EXPECT_EQ(InternetOpenUrlA(session_, "ftp://127.0.0.1/x", nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  EXPECT_EQ(InternetOpenUrlA(session_, "file:///etc/passwd", nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
}

struct FaultCase {
  const char* label;
  HttpFault point;
  DWORD error;
};

class WinInetFaultTest : public WinInetTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WinInetFaultTest, InjectedFaultFailsOnceThenWorks) {
  const FaultCase& c = GetParam();
  // A count of 1 makes only the next call at that point fail. The second attempt then has to
  // return the normal echoed body.
  winshim::testing::InjectHttpFault(c.point, 1);
  std::string url = server_.Url("/x");
  for (int attempt = 0; attempt < 2; ++attempt) {
    HINTERNET h = InternetOpenUrlA(session_, url.c_str(), nullptr, 0, 0, 0);
    DWORD error = h ? 0 : GetLastError();
    ReadResult r;
    if (h) {
      r = ReadAll(h);
      // An error from reading replaces an open that succeeded, so each case's expected error is
      // checked wherever the fault lands.
      error = r.ok ? 0 : r.error;
      InternetCloseHandle(h);
    }
    if (attempt == 0) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_TRUE(r.ok && r.body == "<hiscore>GET /x</hiscore>") << error;
    }
  }
}

// Each case pairs a fault point with the error the first attempt must report.
INSTANTIATE_TEST_SUITE_P(Points, WinInetFaultTest,
                         ::testing::Values(FaultCase{"Connect", HttpFault::Connect, ERROR_INTERNET_CANNOT_CONNECT},
                                           FaultCase{"InvalidSession", HttpFault::InvalidSession, ERROR_INVALID_HANDLE},
                                           FaultCase{"QueryData", HttpFault::QueryData,
                                                     ERROR_INTERNET_CONNECTION_RESET},
                                           FaultCase{"Read", HttpFault::Read, ERROR_INTERNET_CONNECTION_RESET}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

TEST_F(WinInetTest, InjectedSendAndOpenFaults) {
  // The optional third argument of InjectHttpFault sets the error the faulted call reports.
  winshim::testing::InjectHttpFault(HttpFault::OpenSession, 1);
  EXPECT_EQ(InternetOpenA("qvlib", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0), nullptr);
  winshim::testing::InjectHttpFault(HttpFault::Send, 1, ERROR_INTERNET_TIMEOUT);
  HINTERNET c = InternetConnectA(session_, "127.0.0.1", server_.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET r = HttpOpenRequestA(c, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  // The Send fault has been used up, so a second send on the same request handle goes through.
  EXPECT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(ReadAll(r).ok);
  InternetCloseHandle(r);
  InternetCloseHandle(c);
}

// ---- URL cracking ----

struct CrackCase {
  const char* url;
  bool ok;
  DWORD error;
  INTERNET_SCHEME scheme;
  const char* host;
  INTERNET_PORT port;
  const char* path;
};

class CrackUrlTest : public ::testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrlTest, HostPortAndPathWithQuery) {
  const CrackCase& c = GetParam();
  // Each buffer is 260 bytes. A successful crack copies into them and sets the length without the
  // terminator. The 300-character host of kLongHost does not fit, which gives
  // ERROR_INSUFFICIENT_BUFFER.
  char host[260] = {}, path[260] = {};
  URL_COMPONENTSA uc{};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = host;
  uc.dwHostNameLength = sizeof host;
  uc.lpszUrlPath = path;
  uc.dwUrlPathLength = sizeof path;
  BOOL ok = InternetCrackUrlA(c.url, static_cast<DWORD>(strlen(c.url)), 0, &uc);
  ASSERT_EQ(ok != FALSE, c.ok);
  if (!ok) {
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  EXPECT_EQ(uc.nScheme, c.scheme);
  EXPECT_STREQ(host, c.host);
  EXPECT_EQ(uc.dwHostNameLength, strlen(c.host));
  EXPECT_EQ(uc.nPort, c.port);
  EXPECT_STREQ(path, c.path);
}

// Defined before the instantiation below, so it is built first during this file's static
// initialization. Its c_str then stays valid for as long as the table exists.
const std::string kLongHost = "http://" + std::string(300, 'h') + "/x";

// The rows show: the default port is 443 for https and 80 for http. The path keeps the query and
// fragment. User and password are dropped from the host. The scheme is matched regardless of case.
// IPv6 hosts keep their brackets. A port of 99999, past 65535, or an empty port is an invalid URL.
INSTANTIATE_TEST_SUITE_P(
    Urls, CrackUrlTest,
    ::testing::Values(
        CrackCase{"https://scores.example.org/go/hiscore?a=1&n=500", true, 0, INTERNET_SCHEME_HTTPS,
                  "scores.example.org", 443, "/go/hiscore?a=1&n=500"},
        CrackCase{"http://scores.example.org/go/hiscore", true, 0, INTERNET_SCHEME_HTTP, "scores.example.org", 80,
                  "/go/hiscore"},
        CrackCase{"http://127.0.0.1:8080/x?y#z", true, 0, INTERNET_SCHEME_HTTP, "127.0.0.1", 8080, "/x?y#z"},
        CrackCase{"HTTPS://Host", true, 0, INTERNET_SCHEME_HTTPS, "Host", 443, ""},
        CrackCase{"http://user:pw@host:81/p", true, 0, INTERNET_SCHEME_HTTP, "host", 81, "/p"},
        CrackCase{"http://[::1]:9/p", true, 0, INTERNET_SCHEME_HTTP, "[::1]", 9, "/p"},
        CrackCase{"http://host:99999/", false, ERROR_INTERNET_INVALID_URL, INTERNET_SCHEME_HTTP, "", 0, ""},
        CrackCase{"http://host:/", false, ERROR_INTERNET_INVALID_URL, INTERNET_SCHEME_HTTP, "", 0, ""},
        CrackCase{"no-scheme-here", false, ERROR_INTERNET_UNRECOGNIZED_SCHEME, INTERNET_SCHEME_UNKNOWN, "", 0, ""},
        CrackCase{kLongHost.c_str(), false, ERROR_INSUFFICIENT_BUFFER, INTERNET_SCHEME_HTTP, "", 0, ""}));

TEST(CrackUrl, PointersIntoTheUrlWhenNoBufferIsGiven) {
  const char* url = "http://a.example:81/p?q";
  URL_COMPONENTSA uc{};
  uc.dwStructSize = sizeof uc;
  // Null pointers with nonzero lengths ask for pointers into url rather than copies. A URL length
  // of 0 means url is read up to its terminator.
  uc.dwHostNameLength = 1;
  uc.dwUrlPathLength = 1;
  uc.dwExtraInfoLength = 1;
  ASSERT_TRUE(InternetCrackUrlA(url, 0, 0, &uc));
  EXPECT_EQ(std::string(uc.lpszHostName, uc.dwHostNameLength), "a.example");
  EXPECT_EQ(std::string(uc.lpszUrlPath, uc.dwUrlPathLength), "/p");
  // Because extra info is requested here, "?q" is split off from the path. In the table above it
  // stays in the path.
  EXPECT_EQ(std::string(uc.lpszExtraInfo, uc.dwExtraInfoLength), "?q");
  EXPECT_EQ(uc.lpszScheme, nullptr);  // not asked for
}

}  // namespace
