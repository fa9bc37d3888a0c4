/*
 * Runs each HTTP request on its own detached thread through WinINet, with one Internet session
 * shared by the process. SetUrl and AddParameter build the URL or form body on the caller's side.
 * Start copies them into a heap THttpRequest and hands it to HttpRequestWorker, and GetStatus and
 * GetData read the status the worker publishes. The worker streams the reply into memory or a file
 * and publishes the outcome. It then waits until the owner abandons the record, and only then
 * frees it.
 */
#include "net/TSimpleHttp.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/str.h"
#include "files/TFile.h"
#include "files/paths.h"

namespace {

// Each InternetReadFile call asks for at most this many bytes.
constexpr DWORD kReadBlock = 32768;

// The process-wide Internet session. Workers that find it invalid replace it; the mutex makes
// reading and replacing atomic with respect to each other.
std::mutex gSessionMutex;
HINTERNET gSession = nullptr;

// The session uses the system's preconfigured proxy settings.
HINTERNET OpenSession() { return InternetOpenA("qvlib", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0); }

HINTERNET SharedSession() {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  return gSession;
}

void EnsureSession() {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  // SetUrl calls this, so a session normally exists before Start. If opening fails, the session
  // stays null and the next call tries again.
  if (!gSession) gSession = OpenSession();
}

// Replaces the session the request found invalid. When another worker has already replaced
// it, the request takes that one instead of closing a good session.
void ReopenSession(THttpRequest* r) {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  // The session is replaced only if it is still the one this request used, or none is open. A
  // worker arriving second sees a different handle and just adopts it.
  if (gSession == r->session || !gSession) {
    if (gSession) InternetCloseHandle(gSession);
    gSession = OpenSession();
  }
  r->session = gSession;
}

char* CopyText(const char* s) {
  // A null source gives an empty copy. Start checks for the nullptr returned when allocation
  // fails.
  size_t n = s ? strlen(s) : 0;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return nullptr;
  if (n) memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

void FreeRecord(THttpRequest* r) {
  // All four strings and the reply belong to the record and go with it.
  free(r->data);
  free(r->url);
  free(r->targetFile);
  free(r->postBody);
  delete r;
}

bool IsAbandoned(const THttpRequest* r) { return r->abandoned.load(std::memory_order_acquire); }

// The release store pairs with the acquire loads in GetStatus and GetData, so reply bytes written
// before the status are visible to whoever sees that status.
void Publish(THttpRequest* r, int status) { r->status.store(status, std::memory_order_release); }

// Appends to the memory reply, doubling the buffer; false when it cannot grow.
bool AppendData(THttpRequest* r, const char* bytes, size_t count) {
  // The extra byte holds the NUL. Example: with capacity 1, nothing received and 5 new bytes,
  // needed is 6, so the capacity doubles from 1 through 2 and 4 to 8.
  size_t needed = r->received + count + 1;
  if (r->capacity < needed) {
    size_t capacity = r->capacity ? r->capacity : 1;
    while (capacity < needed) capacity *= 2;
    char* block = static_cast<char*>(malloc(capacity));
    if (!block) return false;
    // The old block is copied whole; it holds the received bytes and their NUL.
    memcpy(block, r->data, r->capacity);
    free(r->data);
    r->data = block;
    r->capacity = capacity;
  }
  memcpy(r->data + r->received, bytes, count);
  r->received += count;
  r->data[r->received] = '\0';
  return true;
}

// Connects and opens the request over a connection (HTTPS, and POST over HTTP); returns the
// connection handle and sets r->handle to the sent request, or leaves it null.
HINTERNET OpenOverConnection(THttpRequest* r, bool https) {
  char host[260] = {};
  char path[260] = {};
  URL_COMPONENTSA uc{};
  uc.dwStructSize = sizeof uc;
  uc.lpszHostName = host;
  uc.dwHostNameLength = sizeof host;
  uc.lpszUrlPath = path;
  uc.dwUrlPathLength = sizeof path;
  const char* logText = https ? "Error creating connection (HTTPS) %d" : "Error creating connection (POST) %d";
  // A host or a path with query that does not fit the buffers fails the request.
  if (!InternetCrackUrlA(r->url, static_cast<DWORD>(strlen(r->url)), 0, &uc)) {
    LogPrintf(logText, static_cast<int>(GetLastError()));
    return nullptr;
  }
  // A URL without a port gets the scheme's default port.
  INTERNET_PORT port = uc.nPort ? uc.nPort : (https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  HINTERNET connection = InternetConnectA(r->session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                          reinterpret_cast<DWORD_PTR>(r));
  if (!connection) {
    DWORD error = GetLastError();
    // Only an invalid session handle leads to a new session and a single retry; other errors are
    // logged and fail.
    if (error == ERROR_INVALID_HANDLE) {
      ReopenSession(r);
      connection = InternetConnectA(r->session, host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                    reinterpret_cast<DWORD_PTR>(r));
    } else {
      LogPrintf(logText, static_cast<int>(error));
    }
    if (!connection) return nullptr;
  }
  DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
  if (https) flags |= INTERNET_FLAG_SECURE;
  r->handle = HttpOpenRequestA(connection, r->post ? "POST" : "GET", path, nullptr, nullptr, nullptr, flags,
                               reinterpret_cast<DWORD_PTR>(r));
  // The connection is returned even when opening the request fails, so the caller still closes it.
  // A null r->handle is what signals the failure.
  if (!r->handle) return connection;
  BOOL sent;
  if (r->post) {
    HttpAddRequestHeadersA(r->handle, "Content-Type: application/x-www-form-urlencoded", static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD);
    sent = HttpSendRequestA(r->handle, nullptr, 0, r->postBody, static_cast<DWORD>(strlen(r->postBody)));
  } else {
    sent = HttpSendRequestA(r->handle, nullptr, 0, nullptr, 0);
  }
  if (!sent) {
    InternetCloseHandle(r->handle);
    r->handle = nullptr;
  }
  return connection;
}

void HttpRequestWorker(THttpRequest* r) {
  HINTERNET connection = nullptr;
  // A plain HTTP GET uses InternetOpenUrl directly. HTTPS and POST need an explicit connection.
  const bool https = strncmp(r->url, "https:", 6) == 0;
  if (!https && !r->post) {
    DWORD flags = (r->flags & 1) ? INTERNET_FLAG_NO_CACHE_WRITE : 0;
    r->handle = InternetOpenUrlA(r->session, r->url, nullptr, 0, flags, reinterpret_cast<DWORD_PTR>(r));
    if (!r->handle) {
      DWORD error = GetLastError();
      if (error == ERROR_INVALID_HANDLE) {
        ReopenSession(r);
        r->handle = InternetOpenUrlA(r->session, r->url, nullptr, 0, flags, reinterpret_cast<DWORD_PTR>(r));
      } else {
        LogPrintf("Error creating connection (InternetOpenUrl) %d", static_cast<int>(error));
      }
    }
  } else {
    connection = OpenOverConnection(r, https);
  }

  char* readBuffer = nullptr;
  std::unique_ptr<TDiskFileData> fileData;
  TDiskFileData* file = nullptr;
  // Every path that ends without reading publishes a failure status first, so GetStatus never
  // stays at running once the worker stops.
  if (!r->handle) {
    Publish(r, THttpRequest::kFailed);
  } else {
    readBuffer = static_cast<char*>(malloc(kReadBlock));
    bool reading = readBuffer != nullptr;
    if (!reading) {
      Publish(r, THttpRequest::kFailed);
    } else if (r->toFile) {
      // An empty target path fails with kFileFailed. Missing parent folders are created first, and
      // errors in creating them are ignored.
      if (r->targetFile[0]) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(r->targetFile).parent_path(), ignored);
        fileData = std::make_unique<TDiskFileData>();
        if (fileData->Open(r->targetFile, 2)) file = fileData.get();
      }
      if (!file) {
        Publish(r, THttpRequest::kFileFailed);
        reading = false;
      }
    } else {
      // The reply starts as a one-byte zeroed buffer, so an empty reply still gives GetData an
      // empty string.
      r->data = static_cast<char*>(calloc(1, 1));
      r->capacity = 1;
      if (!r->data) {
        Publish(r, THttpRequest::kFailed);
        reading = false;
      }
    }
    // Abandoning the request stops reading between polls, and the loop sleeps 1 ms before each
    // query.
    while (reading && !IsAbandoned(r)) {
      Sleep(1);
      DWORD available = 0;
      if (!InternetQueryDataAvailable(r->handle, &available, 0, 0)) {
        Publish(r, THttpRequest::kFailed);
        break;
      }
      // No data available marks the end of the reply. The file is closed before the status is
      // published, so a reader that sees completion finds the file whole.
      if (available == 0) {
        if (file) {
          file->Close();
          file = nullptr;
        }
        Publish(r, THttpRequest::kComplete);
        break;
      }
      while (available > 0) {
        DWORD got = 0;
        if (!InternetReadFile(r->handle, readBuffer, available < kReadBlock ? available : kReadBlock, &got)) {
          Publish(r, THttpRequest::kFailed);
          reading = false;
          break;
        }
        if (got == 0) break;  // the stand-in had less than it announced: ask again
        // Replies over kMaxReplyBytes fail rather than grow without bound, counting file and
        // memory replies alike.
        if (r->received + got > TSimpleHttp::kMaxReplyBytes) {
          LogPrintf("HTTP reply larger than %zu bytes dropped", TSimpleHttp::kMaxReplyBytes);
          Publish(r, THttpRequest::kFailed);
          reading = false;
          break;
        }
        bool stored = file ? file->Write(readBuffer, static_cast<int>(got)) == static_cast<int>(got)
                           : AppendData(r, readBuffer, got);
        if (!stored) {
          Publish(r, THttpRequest::kFailed);
          reading = false;
          break;
        }
        // AppendData already counts memory replies, so only file replies are counted here.
        if (file) r->received += got;
        available -= got < available ? got : available;
      }
    }
  }

  if (r->handle) InternetCloseHandle(r->handle);
  r->handle = nullptr;
  if (connection) InternetCloseHandle(connection);
  if (file) file->Close();
  fileData.reset();
  free(readBuffer);

  while (!IsAbandoned(r)) Sleep(100);
  // The record outlives the transfer until the owner abandons it, so GetData's pointer stays valid
  // while the owner still holds the request.
  FreeRecord(r);
}

}  // namespace

TSimpleHttp::~TSimpleHttp() { AbandonRequest(); }

void TSimpleHttp::AbandonRequest() {
  // The worker frees the record once IsAbandoned reports it, so the pointer is dropped here and
  // never touched again.
  if (request_) request_->Abandon();
  request_ = nullptr;
}

void TSimpleHttp::SetUrl(const char* url, bool post, const char* targetFile) {
  EnsureSession();
  url_ = url;
  targetFile_ = targetFile ? targetFile : "";
  post_ = post;
  formBody_ = "";
  firstParameter_ = true;
  // Parameters must follow SetUrl, which resets them and abandons any running request.
  AbandonRequest();
}

void TSimpleHttp::AddParameter(const char* name, const char* value) {
  str encoded = UrlEncode(value);
  if (post_) {
    if (!firstParameter_) formBody_ += '&';
    formBody_ += name;
    formBody_ += '=';
    formBody_ += encoded;
  } else {
    // A GET parameter is appended to the URL, with a '?' before the first one and '&' before each
    // after it.
    url_ += firstParameter_ ? '?' : '&';
    url_ += name;
    url_ += '=';
    url_ += encoded;
  }
  firstParameter_ = false;
}

void TSimpleHttp::AddParameterInt(const char* name, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  AddParameter(name, text);
}

// Only the space and the listed reserved characters are escaped; every other byte passes
// unchanged. Example: "a b&c" becomes "a%20b%26c".
str TSimpleHttp::UrlEncode(const char* text) {
  if (!text) return str();
  static const char kHex[] = "0123456789ABCDEF";
  static const char kReserved[] = " \"#$%&+,/:;<=>?@[\\]^`{|}";
  str out;
  // The worst case is three output bytes per input byte.
  out.Reserve(static_cast<int>(strlen(text)) * 3 + 1);
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (strchr(kReserved, c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

THttpRequest* TSimpleHttp::Start(int flags) {
  AbandonRequest();
  THttpRequest* r = new (std::nothrow) THttpRequest;
  if (!r) return nullptr;
  r->url = CopyText(url_.CStr());
  r->toFile = !targetFile_.IsEmpty();
  // The target path is translated here, on the calling thread, before the worker starts.
  r->targetFile = CopyText(r->toFile ? TranslatePath(targetFile_, false).CStr() : "");
  r->postBody = CopyText(formBody_.CStr());
  r->post = post_;
  r->session = SharedSession();
  r->flags = flags;
  // On any failure, Start returns nullptr with no request running, and GetStatus then reports
  // kFailed.
  if (!r->url || !r->targetFile || !r->postBody) {
    FreeRecord(r);
    return nullptr;
  }
  try {
    // Once detached, the worker owns the record's lifetime. request_ only reads it until it is
    // abandoned.
    std::thread(HttpRequestWorker, r).detach();
  } catch (const std::system_error&) {
    LogPrintf("Error starting HTTP request thread");
    FreeRecord(r);
    return nullptr;
  }
  request_ = r;
  return r;
}

int TSimpleHttp::GetStatus() const {
  if (!request_) return THttpRequest::kFailed;
  return request_->status.load(std::memory_order_acquire);
}

const char* TSimpleHttp::GetData() const {
  // Data is only given once the request is complete, and it stays valid until the next SetUrl,
  // Start or destruction.
  if (!request_ || request_->status.load(std::memory_order_acquire) != THttpRequest::kComplete) return nullptr;
  return request_->data;
}
