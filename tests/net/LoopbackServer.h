// A small HTTP/1.1 server for tests: 127.0.0.1 only, an ephemeral port, one thread per
// connection, every reply closes its connection. It records each request and can misbehave.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

struct HttpRequestRecord {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> params;   // query (GET) or form body (POST), decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::string Param(const std::string& name) const;  // empty when absent
  bool HasParam(const std::string& name) const;
  std::string Header(const std::string& name) const;
  std::vector<std::string> ParamNames() const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/xml";
};

enum class Misbehaviour {
  None,
  Slow,          // the reply trickles out in small pieces with pauses
  Stall,         // headers, a few body bytes, then nothing until the server stops
  Drip,          // a body without end: one byte every few ms until the peer goes
  Truncated,     // announces the full length, sends half and closes
  GarbageReply,  // bytes that are not HTTP, then close
  GarbageBody,   // a 200 reply whose body is binary junk
  Oversized,     // a 200 reply of more than 4 MiB, without a length header
  ErrorStatus,   // 500 with an HTML page
  CloseAtOnce,   // reads the request and closes without a reply
};

// Form or query decoding ('+' is a space, %XX a byte).
std::string UrlDecode(const std::string& text);
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text);

class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

  LoopbackServer();
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;

  void SetHandler(Handler handler);
  void SetMisbehaviour(Misbehaviour m) { misbehaviour_ = m; }
  // Waits (bounded) until at least n requests have arrived.
  bool WaitForRequests(size_t n, int timeoutMs = 10000);
  std::vector<HttpRequestRecord> Requests() const;
  HttpRequestRecord LastRequest() const;
  // Connections whose handler thread has not finished yet.
  int ActiveConnections() const { return active_; }
  // Wait (bounded) until every connection has been closed by the server or the peer.
  bool WaitIdle(int timeoutMs = 10000);

 protected:
  virtual HttpReply Answer(const HttpRequestRecord& request);

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool SendAll(int fd, const std::string& data);
  bool PauseFor(int ms);  // false when stopping

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Misbehaviour> misbehaviour_{Misbehaviour::None};
  std::atomic<int> active_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequestRecord> requests_;
  Handler handler_;
};

// XML attribute escaping for replies built by tests.
std::string XmlEscape(const std::string& text);

}  // namespace qvtest
