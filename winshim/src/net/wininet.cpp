// WinInet over libcurl. Each request handle owns one easy handle driven through a private
// multi handle, so a request sends when it is opened or sent and its body streams in as the
// caller reads; nothing runs between calls.
#include "winshim/wininet.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winshim/kernel.h"
#include "winshim/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// stallMs is the longest gap with no header or body callback before Drive ends the transfer as
// timed out. SetHttpTimeouts with 0 restores these defaults.
constexpr uint32_t kDefaultConnectMs = 60000;
constexpr uint32_t kDefaultStallMs = 30000;

// Lets Lookup reject a handle of the wrong type before static_pointer_cast treats it as a Session,
// Connection or Request.
enum class Kind { Session, Connection, Request };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

struct Session : Object {
  Session() : Object(Kind::Session) {}
  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  std::string proxyBypass;
};

struct Connection : Object {
  Connection() : Object(Kind::Connection) {}
  // Held shared, so connections and requests keep their session's settings after the session
  // handle is closed.
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = 0;
};

// One transfer. url, verb, flags, headers and body are its inputs and outlive a send. The curl
// objects and the reply state are rebuilt by Setup on each send, and pending holds body bytes that
// have arrived but have not been read yet, starting at pendingPos.
struct Request : Object {
  Request() : Object(Kind::Request) {}
  ~Request() override { Reset(); }

  // The easy handle is removed from the multi handle before either one is cleaned up. The reply
  // state is then cleared so the request can be sent again, while the inputs stay as they are.
  void Reset() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
    easy = nullptr;
    multi = nullptr;
    headerList = nullptr;
    pending.clear();
    pendingPos = 0;
    total = 0;
    overflow = false;
    started = false;
    headersDone = false;
    done = false;
    result = CURLE_OK;
    blockHasLocation = false;
  }

  std::mutex mutex;  // one call at a time on a request
  std::shared_ptr<Session> session;
  std::string url;
  std::string verb = "GET";
  DWORD flags = 0;
  std::vector<std::string> headers;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  std::string pending;  // received, not yet read
  size_t pendingPos = 0;
  // Counts every body byte of the current send; OnBody checks it against INTERNET_MAX_REPLY_BYTES.
  size_t total = 0;
  // Set when that limit aborted the transfer, so ErrorFromCurl reports an abort rather than curl's
  // own code.
  bool overflow = false;
  bool started = false;
  // True once the final reply headers have ended, or once any body byte has arrived.
  bool headersDone = false;
  // Whether the current header block, counted from its status line, carried a Location header;
  // used to tell a redirect that curl will follow.
  bool blockHasLocation = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  // Time of the last header or body callback; Drive compares it against stallMs.
  Clock::time_point lastProgress;
  uint32_t stallMs = kDefaultStallMs;
};

// ---- handle table ----

// Never destroyed: request threads the program did not wait for may still use handles while
// the process exits.
std::mutex gHandleMutex;
using HandleTable = std::unordered_map<uintptr_t, std::shared_ptr<Object>>;
HandleTable& gHandles = *new HandleTable;
// Ids start at 0x10 and go up by 4, so no handle is null. An id is not handed out twice until the
// counter wraps.
uintptr_t gNextHandle = 0x10;

HINTERNET Register(std::shared_ptr<Object> obj) {
  std::lock_guard<std::mutex> lock(gHandleMutex);
  uintptr_t id = gNextHandle;
  gNextHandle += 4;
  gHandles.emplace(id, std::move(obj));
  return reinterpret_cast<HINTERNET>(id);
}

template <class T>
std::shared_ptr<T> Lookup(HINTERNET h, Kind kind) {
  std::shared_ptr<Object> obj;
  {
    std::lock_guard<std::mutex> lock(gHandleMutex);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
    if (it != gHandles.end()) obj = it->second;
  }
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (obj->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(obj);
}

// ---- test controls ----

struct FaultSlot {
  int count = 0;
  DWORD error = 0;
};
std::mutex gFaultMutex;
// One slot per fault point. count is how many further calls at that point fail, and an error of 0
// means the point's usual error is used.
std::array<FaultSlot, 6> gFaults;
uint32_t gConnectMs = kDefaultConnectMs;
uint32_t gStallMs = kDefaultStallMs;
std::string& gTrustedCertificates = *new std::string;
winshim::testing::HttpOpenRecord& gLastOpen = *new winshim::testing::HttpOpenRecord;

void RecordOpen(bool byUrl, const std::string& url, const std::string& verb, DWORD flags, INTERNET_PORT port) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gLastOpen = winshim::testing::HttpOpenRecord{byUrl, url, verb, flags, port};
}

// Each hit uses up one count. For example, a slot set to count 2 makes the next two calls fail and
// the third one pass.
bool Faulted(winshim::testing::HttpFault point, DWORD usualError) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  FaultSlot& slot = gFaults[static_cast<size_t>(point)];
  if (slot.count <= 0) return false;
  --slot.count;
  SetLastError(slot.error ? slot.error : usualError);
  return true;
}

bool ConnectFaulted() {
  using winshim::testing::HttpFault;
  // Short-circuits, so one call uses up at most one slot, and the InvalidSession slot is checked
  // first.
  return Faulted(HttpFault::InvalidSession, ERROR_INVALID_HANDLE) ||
         Faulted(HttpFault::Connect, ERROR_INTERNET_CANNOT_CONNECT);
}

// ---- helpers ----

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TextArg(LPCSTR text, DWORD length) {
  if (!text) return {};
  // A length of -1 means the text ends at its NUL; otherwise strnlen also stops at a NUL that
  // comes before length.
  if (length == static_cast<DWORD>(-1)) return text;
  return std::string(text, strnlen(text, length));
}

// Bytes that cannot travel raw in a request line are escaped; everything else (including
// escapes the caller made) passes unchanged.
std::string EscapeForWire(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    // A space becomes %20 and byte 0xE9 becomes %E9. '%' itself is not escaped, so "a%20b" is not
    // escaped a second time.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Header lines of a "Name: value\r\n..." block.
std::vector<std::string> SplitHeaders(const std::string& block) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // CR and LF each end a line and empty pieces are dropped, so "A: 1\r\nB: 2\r\n" gives exactly
  // two lines.
  while (pos < block.size()) {
    size_t end = block.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    if (end > pos) lines.push_back(block.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string HeaderName(const std::string& line) {
  // A line with no colon gives the whole line, lowercased, as its name.
  std::string name = line.substr(0, line.find(':'));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The certificate problem behind a failed verification, as the system would name it.
DWORD CertificateError(CURL* easy) {
  long verify = 0;
  if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    case 0:   // the chain is good: the name did not match (checked apart from the chain,
    case 1:   // which leaves no or an unspecified chain result)
    case 62:  // host name mismatch
    case 64:  // IP address mismatch
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    case 9:   // not yet valid
    case 10:  // expired
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    default:
      return ERROR_INTERNET_INVALID_CA;
  }
}

DWORD ErrorFromCurl(const Request& r) {
  const CURLcode code = r.result;
  // Checked before the code, since the abort that OnBody causes by returning 0 shows up as a curl
  // error of its own.
  if (r.overflow) return ERROR_INTERNET_CONNECTION_ABORTED;
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateError(r.easy);
    case CURLE_SSL_CONNECT_ERROR:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  r->lastProgress = Clock::now();
  // Returning fewer bytes than were offered makes curl stop the transfer with a write error.
  if (r->total + n > INTERNET_MAX_REPLY_BYTES) {
    r->overflow = true;
    return 0;  // aborts the transfer
  }
  // Once the caller has read everything, the buffer is emptied before appending. pending therefore
  // grows only while unread bytes remain, and pendingPos is not left pointing past them.
  if (r->pendingPos == r->pending.size()) {
    r->pending.clear();
    r->pendingPos = 0;
  }
  r->pending.append(data, n);
  r->total += n;
  // Body bytes also count as the end of the headers, so a reader waiting on headersDone always
  // wakes once data flows.
  r->headersDone = true;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  r->lastProgress = Clock::now();
  std::string line(data, n);
  // Each status line starts a new block, for every redirect hop and every interim reply alike.
  if (line.rfind("HTTP/", 0) == 0) {
    r->blockHasLocation = false;
  } else if (HeaderName(line) == "location") {
    r->blockHasLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
    bool followed = code >= 300 && code < 400 && r->blockHasLocation && !(r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    if (code >= 200 && !followed) r->headersDone = true;
  }
  return n;
}

std::string NoProxyList(const Session& s) {
  std::string list = s.proxyBypass;
  if (list.empty()) {
    const char* env = std::getenv("no_proxy");
    if (!env) env = std::getenv("NO_PROXY");
    if (env) list = env;
  }
  // Loopback never goes through a proxy.
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.1,::1";
  return list;
}

bool Setup(Request& r) {
  // Reset runs first so a repeated send starts from fresh curl objects. The test settings are
  // copied under gFaultMutex so that one send uses one consistent set.
  r.Reset();
  r.easy = curl_easy_init();
  r.multi = curl_multi_init();
  if (!r.easy || !r.multi) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  uint32_t connectMs, stallMs;
  std::string trusted;
  {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    connectMs = gConnectMs;
    stallMs = gStallMs;
    trusted = gTrustedCertificates;
  }
  r.stallMs = stallMs;
  CURL* e = r.easy;
  std::string wire = EscapeForWire(r.url);
  // libcurl keeps its own copy of string options, so locals such as wire and noProxy may go out of
  // scope after their setopt.
  curl_easy_setopt(e, CURLOPT_URL, wire.c_str());
  // Keeps libcurl from using signals, which a program running requests on several threads cannot
  // share.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, (r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // A certificate file set through the test controls replaces curl's default trust store.
  if (!trusted.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, trusted.c_str());
  if (!r.session->agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, r.session->agent.c_str());
  // DIRECT forces no proxy and PROXY uses the session's proxy. Any other access type leaves curl's
  // defaults, which include the proxy environment variables.
  if (r.session->accessType == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  } else if (r.session->accessType == INTERNET_OPEN_TYPE_PROXY) {
    curl_easy_setopt(e, CURLOPT_PROXY, r.session->proxy.c_str());
  }
  std::string noProxy = NoProxyList(*r.session);
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  // The callbacks receive the Request itself; it lives in a shared_ptr, so its address holds for
  // the whole transfer.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);

  std::vector<std::string> headers = r.headers;
  if (r.flags & INTERNET_FLAG_PRAGMA_NOCACHE) headers.push_back("Pragma: no-cache");
  headers.push_back("Expect:");  // no 100-continue round trip for bodies
  // The list is kept on the request because curl uses it without copying it until the transfer
  // ends; Reset frees it.
  for (const std::string& h : headers) r.headerList = curl_slist_append(r.headerList, h.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);

  if (r.verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.verb == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The size is set before the copy so that curl copies exactly body.size() bytes, NULs
    // included, and does not use strlen. Verbs other than GET, POST and HEAD go out through
    // CURLOPT_CUSTOMREQUEST, and no body is attached to them here.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.data());
  } else if (r.verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
  }
  if (curl_multi_add_handle(r.multi, e) != CURLM_OK) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return false;
  }
  // Lets the query and read calls tell a request that was never sent from one that was.
  r.started = true;
  r.lastProgress = Clock::now();
  return true;
}

// Runs the transfer until `ready()` holds or it ends. Caller holds r.mutex.
template <class Ready>
void Drive(Request& r, Ready ready) {
  // Each round performs the transfer, collects a finished message, then checks ready, a silent end
  // and a stall. For example, with stallMs 30000, more than 30 s without a callback ends the
  // transfer as CURLE_OPERATION_TIMEDOUT.
  while (!r.done && !ready()) {
    int running = 0;
    if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
      r.done = true;
      r.result = CURLE_RECV_ERROR;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(r.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        r.done = true;
        r.result = msg->data.result;
      }
    }
    if (r.done || ready()) break;
    // No transfer running and no DONE message.
    if (!running) {  // ended without a message: treat as a broken transfer
      r.done = true;
      r.result = CURLE_RECV_ERROR;
      break;
    }
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.lastProgress);
    if (idle.count() > static_cast<long long>(r.stallMs)) {
      r.done = true;
      r.result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Waits at most 50 ms for socket activity, so the stall check runs at least that often.
    curl_multi_poll(r.multi, nullptr, 0, 50, nullptr);
  }
}

bool HasPending(const Request& r) { return r.pendingPos < r.pending.size(); }

// Sends the request and waits for the final reply headers.
bool SendAndWait(Request& r) {
  // Only failures that happen before the final headers are reported here. A failure after them is
  // left for the reading calls to report.
  if (!Setup(r)) return false;
  Drive(r, [&] { return r.headersDone; });
  if (!r.headersDone && r.result != CURLE_OK) {
    SetLastError(ErrorFromCurl(r));
    return false;
  }
  if (!r.headersDone) {  // the transfer ended without any reply
    SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return false;
  }
  return true;
}

std::shared_ptr<Request> StartedRequest(HINTERNET h) {
  auto r = Lookup<Request>(h, Kind::Request);
  if (!r) return nullptr;
  return r;
}

}  // namespace

// ---- API ----

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD /*flags*/) {
  // The fault check comes before curl is set up, so an injected failure leaves no trace.
  if (Faulted(winshim::testing::HttpFault::OpenSession, ERROR_INTERNET_INTERNAL_ERROR)) return nullptr;
  GlobalInit();
  auto s = std::make_shared<Session>();
  s->agent = agent ? agent : "";
  s->accessType = accessType;
  s->proxy = proxy ? proxy : "";
  s->proxyBypass = proxyBypass ? proxyBypass : "";
  return Register(std::move(s));
}

HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR /*context*/) {
  auto s = Lookup<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (!url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (ConnectFaulted()) return nullptr;
  std::string u = url;
  // Schemes are compared case-insensitively, and only http and https are accepted.
  auto schemeIs = [&](const char* scheme) { return strncasecmp(u.c_str(), scheme, strlen(scheme)) == 0; };
  if (!schemeIs("http://") && !schemeIs("https://")) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  RecordOpen(true, u, "GET", flags, 0);
  // The request is sent under its own lock before it is registered, so a failed open leaves no
  // handle behind.
  auto r = std::make_shared<Request>();
  r->session = s;
  r->url = u;
  r->flags = flags;
  r->headers = SplitHeaders(TextArg(headers, headersLength));
  {
    std::lock_guard<std::mutex> lock(r->mutex);
    if (!SendAndWait(*r)) return nullptr;
  }
  return Register(std::move(r));
}

BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD /*flags*/, LPURL_COMPONENTSA uc) {
  if (!url || !uc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A length of 0 means the URL ends at its NUL.
  const size_t len = urlLength ? strnlen(url, urlLength) : strlen(url);
  const char* end = url + len;
  const char* colon = static_cast<const char*>(memchr(url, ':', len));
  if (!colon || colon == url) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return FALSE;
  }
  std::string scheme(url, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT defaultPort = 0;
  if (scheme == "http") {
    nScheme = INTERNET_SCHEME_HTTP;
    defaultPort = INTERNET_DEFAULT_HTTP_PORT;
  } else if (scheme == "https") {
    nScheme = INTERNET_SCHEME_HTTPS;
    defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
  } else if (scheme == "ftp") {
    nScheme = INTERNET_SCHEME_FTP;
    defaultPort = 21;
  } else if (scheme == "file") {
    nScheme = INTERNET_SCHEME_FILE;
  }

  const char* p = colon + 1;
  const char* user = nullptr;
  const char* userEnd = nullptr;
  const char* pass = nullptr;
  const char* passEnd = nullptr;
  const char* host = p;
  const char* hostEnd = p;
  INTERNET_PORT port = defaultPort;
  // The authority follows "//" and runs up to the first '/', '?' or '#'. Without "//", host is
  // left empty and the whole rest becomes the path.
  if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
    p += 2;
    const char* authEnd = p;
    while (authEnd < end && *authEnd != '/' && *authEnd != '?' && *authEnd != '#') ++authEnd;
    const char* at = nullptr;
    // The last '@' ends the user part and the first ':' before it starts the password. For
    // example, "u:p@x@h" gives user "u", password "p@x" and host "h".
    for (const char* q = p; q < authEnd; ++q)
      if (*q == '@') at = q;
    host = p;
    if (at) {
      user = p;
      userEnd = at;
      const char* uc2 = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(at - p)));
      if (uc2) {
        userEnd = uc2;
        pass = uc2 + 1;
        passEnd = at;
      }
      host = at + 1;
    }
    hostEnd = authEnd;
    const char* portSep = nullptr;
    if (host < authEnd && *host == '[') {  // IPv6 literal
      const char* close = static_cast<const char*>(memchr(host, ']', static_cast<size_t>(authEnd - host)));
      if (!close) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
      }
      // A colon inside the brackets is part of the address; only a colon right after ']' starts
      // the port.
      if (close + 1 < authEnd && close[1] == ':') portSep = close + 1;
    } else {
      portSep = static_cast<const char*>(memchr(host, ':', static_cast<size_t>(authEnd - host)));
    }
    if (portSep) {
      hostEnd = portSep;
      unsigned long value = 0;
      const char* d = portSep + 1;
      if (d == authEnd) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
      }
      for (; d < authEnd; ++d) {
        // Digits are added one at a time and the URL is rejected as soon as the value passes
        // 65535. For example, "70000" fails at its fifth digit.
        if (*d < '0' || *d > '9' || (value = value * 10 + static_cast<unsigned long>(*d - '0')) > 65535) {
          SetLastError(ERROR_INTERNET_INVALID_URL);
          return FALSE;
        }
      }
      port = static_cast<INTERNET_PORT>(value);
    }
    p = authEnd;
  }
  const char* path = p;
  const char* pathEnd = end;
  const char* extra = end;
  // The query and fragment are split off only when the caller asked for extra info; otherwise the
  // path runs to the end of the URL.
  if (uc->dwExtraInfoLength) {
    const char* q = path;
    while (q < end && *q != '?' && *q != '#') ++q;
    pathEnd = q;
    extra = q;
  }

  bool tooSmall = false;
  // A size of 0 means the part is not wanted. With a buffer, the part is copied with a NUL and
  // size becomes its length; if it does not fit, size becomes the length plus one. For example,
  // host "abc" in a 3-byte buffer sets size to 4. With no buffer, the pointer is aimed into url.
  auto put = [&](const char* b, const char* e, LPSTR& buf, DWORD& size) {
    if (size == 0) return;
    size_t n = b ? static_cast<size_t>(e - b) : 0;
    if (buf) {
      if (n + 1 > size) {
        size = static_cast<DWORD>(n + 1);
        tooSmall = true;
        return;
      }
      if (n) memcpy(buf, b, n);
      buf[n] = '\0';
      size = static_cast<DWORD>(n);
    } else {
      // An absent part with no buffer points at the start of the URL with length 0.
      buf = const_cast<LPSTR>(b ? b : url);
      size = static_cast<DWORD>(n);
    }
  };
  put(url, colon, uc->lpszScheme, uc->dwSchemeLength);
  put(host, hostEnd, uc->lpszHostName, uc->dwHostNameLength);
  put(user, userEnd, uc->lpszUserName, uc->dwUserNameLength);
  put(pass, passEnd, uc->lpszPassword, uc->dwPasswordLength);
  put(path, pathEnd, uc->lpszUrlPath, uc->dwUrlPathLength);
  put(extra, end, uc->lpszExtraInfo, uc->dwExtraInfoLength);
  uc->nScheme = nScheme;
  uc->nPort = port;
  // Every part is tried before the failure is reported, so each length that was too small is
  // corrected in the same call.
  if (tooSmall) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT port, LPCSTR /*userName*/,
                           LPCSTR /*password*/, DWORD service, DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto s = Lookup<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!serverName || !*serverName) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  if (ConnectFaulted()) return nullptr;
  // Only remembers the host and port; nothing goes over the network until a request is sent.
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->host = serverName;
  c->port = port;
  return Register(std::move(c));
}

HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR /*version*/, LPCSTR /*referrer*/,
                           LPCSTR* /*acceptTypes*/, DWORD flags, DWORD_PTR /*context*/) {
  auto c = Lookup<Connection>(connect, Kind::Connection);
  if (!c) return nullptr;
  const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  INTERNET_PORT port = c->port;
  // Without a port, the default port follows the secure flag.
  if (port == INTERNET_INVALID_PORT_NUMBER) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  std::string host = c->host;
  // A host containing ':' is taken as an IPv6 literal and bracketed, so "::1" becomes "[::1]".
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string path = objectName && *objectName ? objectName : "/";
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto r = std::make_shared<Request>();
  r->session = c->session;
  r->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
  r->verb = verb && *verb ? verb : "GET";
  r->flags = flags;
  RecordOpen(false, r->url, r->verb, flags, port);
  return Register(std::move(r));
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) {
  auto r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  std::lock_guard<std::mutex> lock(r->mutex);
  // Lines before a line without a colon have already been added when that line fails the call.
  // REPLACE removes earlier headers of the same name, compared case-insensitively.
  for (const std::string& line : SplitHeaders(TextArg(headers, headersLength))) {
    if (line.find(':') == std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      std::string name = HeaderName(line);
      std::erase_if(r->headers, [&](const std::string& h) { return HeaderName(h) == name; });
    }
    r->headers.push_back(line);
  }
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  auto r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (Faulted(winshim::testing::HttpFault::Send, ERROR_INTERNET_CANNOT_CONNECT)) return FALSE;
  std::lock_guard<std::mutex> lock(r->mutex);
  for (const std::string& line : SplitHeaders(TextArg(headers, headersLength))) r->headers.push_back(line);
  // A null optional gives an empty body, whatever optionalLength says.
  r->body.assign(optional && optionalLength ? static_cast<const char*>(optional) : "", optional ? optionalLength : 0);
  return SendAndWait(*r) ? TRUE : FALSE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD /*index*/) {
  auto r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!bufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(r->mutex);
  // The low 16 bits select the level and the high bits are modifiers such as
  // HTTP_QUERY_FLAG_NUMBER; only the status code level is answered.
  if ((infoLevel & 0xFFFF) != HTTP_QUERY_STATUS_CODE || !r->started) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  long code = 0;
  curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
    if (!buffer || *bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    DWORD value = static_cast<DWORD>(code);
    memcpy(buffer, &value, sizeof value);
    *bufferLength = sizeof(DWORD);
    return TRUE;
  }
  // Text form: 200 becomes "200", which needs 4 bytes; on success the length returned is 3,
  // without the NUL.
  std::string text = std::to_string(code);
  if (!buffer || *bufferLength < text.size() + 1) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD bytesAvailable, DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto r = StartedRequest(file);
  if (!r) return FALSE;
  if (!bytesAvailable) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Faulted(winshim::testing::HttpFault::QueryData, ERROR_INTERNET_CONNECTION_RESET)) return FALSE;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  // Drives until some unread data exists or the transfer ends; a clean end reports 0 bytes
  // available.
  Drive(*r, [&] { return HasPending(*r); });
  // An error is reported only when nothing is left to hand out, so data that arrived before a
  // failure can still be read.
  if (!HasPending(*r) && r->done && r->result != CURLE_OK) {
    SetLastError(ErrorFromCurl(*r));
    return FALSE;
  }
  size_t n = r->pending.size() - r->pendingPos;
  *bytesAvailable = static_cast<DWORD>(std::min<size_t>(n, 0xFFFFFFFFu));
  return TRUE;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
  auto r = StartedRequest(file);
  if (!r) return FALSE;
  if (!bytesRead || (!buffer && bytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesRead = 0;
  if (Faulted(winshim::testing::HttpFault::Read, ERROR_INTERNET_CONNECTION_RESET)) return FALSE;
  std::lock_guard<std::mutex> lock(r->mutex);
  if (!r->started) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  char* out = static_cast<char*>(buffer);
  DWORD got = 0;
  // Keeps driving until the buffer is full, stopping early only at the end of the transfer. For
  // example, a 100-byte read against chunks of 40 bytes copies 40 + 40 + 20.
  while (got < bytesToRead) {
    Drive(*r, [&] { return HasPending(*r); });
    if (!HasPending(*r)) break;
    size_t n = std::min<size_t>(bytesToRead - got, r->pending.size() - r->pendingPos);
    memcpy(out + got, r->pending.data() + r->pendingPos, n);
    r->pendingPos += n;
    got += static_cast<DWORD>(n);
  }
  *bytesRead = got;
  // A read that got bytes before a failure still succeeds; the next call, which finds nothing
  // left, reports the error.
  if (got == 0 && r->done && r->result != CURLE_OK) {
    SetLastError(ErrorFromCurl(*r));
    return FALSE;
  }
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Object> obj;
  {
    std::lock_guard<std::mutex> lock(gHandleMutex);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == gHandles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The object is moved out so that its last reference, and with it the curl cleanup, is
    // released after gHandleMutex has been unlocked.
    obj = std::move(it->second);
    gHandles.erase(it);
  }
  return TRUE;  // a call still running on the handle keeps it alive until it returns
}

namespace winshim::testing {

void InjectHttpFault(HttpFault point, int count, DWORD error) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  // Replaces whatever was set earlier for that point.
  gFaults[static_cast<size_t>(point)] = FaultSlot{count, error};
}

void ClearHttpFaults() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFaults = {};
}

void SetHttpTimeouts(uint32_t connectMs, uint32_t stallMs) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  // Zero means the default for that timeout.
  gConnectMs = connectMs ? connectMs : kDefaultConnectMs;
  gStallMs = stallMs ? stallMs : kDefaultStallMs;
}

HttpOpenRecord LastHttpOpen() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  return gLastOpen;
}

void SetHttpTrustedCertificates(const std::string& pemFile) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gTrustedCertificates = pemFile;
}

size_t OpenInternetHandleCount() {
  std::lock_guard<std::mutex> lock(gHandleMutex);
  return gHandles.size();
}

}  // namespace winshim::testing
