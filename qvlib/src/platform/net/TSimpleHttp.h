// A small asynchronous HTTP client: one request at a time, each on a worker thread of its own,
// polled by the owner. No operation waits for the network.
#pragma once
#include <atomic>
#include <cstddef>

#include "base/str.h"
#include "winshim/windows.h"

// The record an owner and its worker share. Once abandoned is set it belongs to the worker,
// which frees it; until then the owner reads status (acquire) before data.
struct THttpRequest {
  enum Status : int { kRunning = 0, kComplete = 1, kFailed = 2, kFileFailed = 3 };

  void Abandon() { abandoned.store(true, std::memory_order_release); }

  char* url = nullptr;
  // The disk location of the target file, resolved by the owner: the file layer's path table
  // belongs to the main thread. Empty with toFile set: the name did not resolve.
  char* targetFile = nullptr;
  bool toFile = false;
  char* postBody = nullptr;
  HINTERNET session = nullptr;
  HINTERNET handle = nullptr;
  size_t received = 0;
  size_t capacity = 0;
  int flags = 0;
  char* data = nullptr;
  std::atomic<bool> abandoned{false};
  bool post = false;
  std::atomic<int> status{kRunning};
};

class TSimpleHttp {
 public:
  // Replies larger than this fail: nothing the engine fetches comes near it.
  static constexpr size_t kMaxReplyBytes = size_t{4} * 1024 * 1024;

  TSimpleHttp() = default;
  virtual ~TSimpleHttp();
  TSimpleHttp(const TSimpleHttp&) = delete;
  TSimpleHttp& operator=(const TSimpleHttp&) = delete;

  void SetUrl(const char* url, bool post, const char* targetFile);
  void AddParameter(const char* name, const char* value);
  void AddParameterInt(const char* name, int value);
  static str UrlEncode(const char* text);

  // flags bit 0: keep the reply out of the cache.
  THttpRequest* Start(int flags);
  int GetStatus() const;
  const char* GetData() const;

  const str& GetUrl() const { return url_; }
  const str& GetFormBody() const { return formBody_; }

 private:
  void AbandonRequest();

  str url_;
  str targetFile_;
  str formBody_;
  bool firstParameter_ = false;
  bool post_ = false;
  THttpRequest* request_ = nullptr;
};
