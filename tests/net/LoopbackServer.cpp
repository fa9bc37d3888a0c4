/*
 * Runs a small HTTP/1.1 server on an ephemeral loopback port for tests: an accept thread spawns
 * one worker thread per connection, each worker parses one request into an HttpRequestRecord, asks
 * the installed handler for a reply, logs the record, and sends the reply in the manner chosen by
 * misbehaviour_. mutex_ guards the handler, the request log and the worker list, while cv_ wakes
 * WaitForRequests when a record is logged. Every blocking step polls in short slices and checks
 * stop_, so the destructor can stop the accept thread and then join every worker.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace qvtest {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns -1 for anything that is not a hex digit, which UrlDecode uses to leave a malformed
// escape as literal text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Codes other than the three listed still get a reason phrase, so the status line stays well
// formed.
const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Decodes form encoding: "a%2Bb+c" becomes "a+b c"; a '%' without two hex digits after it, as in
// "50%", is copied unchanged.
std::string UrlDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on '&' and then on the first '=': "a=1&&b&c=x%20y" gives (a,1), (b,""), (c,"x y"); empty
// items are skipped, duplicates are kept in order, and empty text gives an empty list.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string item = text.substr(pos, amp - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string::npos)
        out.emplace_back(UrlDecode(item), "");
      else
        out.emplace_back(UrlDecode(item.substr(0, eq)), UrlDecode(item.substr(eq + 1)));
    }
    pos = amp + 1;
    if (amp == text.size()) break;
  }
  return out;
}

// Escapes the five XML special characters, so "a<b" becomes "a&lt;b".
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// With duplicate names the first value wins, and a missing name gives an empty string; use
// HasParam to tell that apart from an empty value.
std::string HttpRequestRecord::Param(const std::string& name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

bool HttpRequestRecord::HasParam(const std::string& name) const {
  for (const auto& kv : params)
    if (kv.first == name) return true;
  return false;
}

// Stored header names are lowercased by Serve, so lowercasing the query makes the lookup
// case-insensitive.
std::string HttpRequestRecord::Header(const std::string& name) const {
  std::string key = Lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return {};
}

std::vector<std::string> HttpRequestRecord::ParamNames() const {
  std::vector<std::string> names;
  for (const auto& kv : params) names.push_back(kv.first);
  return names;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back; on any
// failure listenFd_ is -1 and no accept thread starts.
LoopbackServer::LoopbackServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0) {
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return;
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first so no new worker can be added; the list is swapped out under
// the lock but joined outside it, because workers take mutex_ themselves and would deadlock.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (listenFd_ >= 0) close(listenFd_);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

// Returns false if fewer than n requests have been logged when the timeout runs out.
bool LoopbackServer::WaitForRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

// Checks active_ every 10 ms, so the wait can run up to about 10 ms past timeoutMs.
bool LoopbackServer::WaitIdle(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (active_ == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return active_ == 0;
}

std::vector<HttpRequestRecord> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

HttpRequestRecord LoopbackServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.empty() ? HttpRequestRecord{} : requests_.back();
}

// The handler is copied under the lock and called outside it, so it may itself call methods that
// lock mutex_.
HttpReply LoopbackServer::Answer(const HttpRequestRecord& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
  }
  if (handler) return handler(request);
  return HttpReply{200, "ok", "text/plain"};
}

// The 20 ms poll keeps stop_ checked even when no client connects; active_ is raised before the
// worker exists so WaitIdle cannot miss a connection.
void LoopbackServer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++active_;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
      --active_;
    });
  }
}

// Sleeps in 5 ms steps so a stop is noticed quickly; PauseFor(15) takes three steps and returns
// false once stop_ is set.
bool LoopbackServer::PauseFor(int ms) {
  for (int i = 0; i < ms && !stop_; i += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !stop_;
}

// MSG_NOSIGNAL turns a closed peer into a send error instead of SIGPIPE; poll timeouts just retry
// until stop_.
bool LoopbackServer::SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (stop_) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void LoopbackServer::Serve(int fd) {
  // Read the request head and body.
  std::string in;
  size_t headEnd = std::string::npos;
  size_t bodyLength = 0;
  auto readMore = [&]() -> bool {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 20);
      if (r == 0) continue;
      if (r < 0) return false;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
      return true;
    }
    return false;
  };
  // A first byte that is not an uppercase letter cannot start a request method, so the connection
  // is dropped before it is logged.
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) return;
    if (!std::isupper(static_cast<unsigned char>(in[0]))) return;  // not HTTP (a TLS hello, say)
  }
  HttpRequestRecord rec;
  std::string head = in.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // The method ends at the first space and the target at the last: "GET /a?b=1 HTTP/1.1" gives
  // path "/a" and query "b=1"; a line with one space is rejected.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return;
  rec.method = requestLine.substr(0, sp1);
  rec.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = rec.target.find('?');
  rec.path = rec.target.substr(0, q);
  rec.query = q == std::string::npos ? "" : rec.target.substr(q + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      rec.headers.emplace_back(Lower(line.substr(0, colon)), value);
    }
    pos = e + 2;
  }
  std::string cl = rec.Header("content-length");
  if (!cl.empty()) bodyLength = std::stoul(cl);
  // Reads until the whole Content-Length body is in; with no such header the body is empty.
  while (in.size() < headEnd + 4 + bodyLength)
    if (!readMore()) return;
  rec.body = in.substr(headEnd + 4, bodyLength);
  // Form parameters come from the body for POST and from the query string for every other method.
  rec.params = ParseForm(rec.method == "POST" ? rec.body : rec.query);

  // The record is logged before any reply byte is sent, so WaitForRequests can return while a slow
  // or stalled reply is still in progress; CloseAtOnce never consults the handler.
  Misbehaviour mode = misbehaviour_;
  HttpReply reply = mode == Misbehaviour::CloseAtOnce ? HttpReply{} : Answer(rec);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(rec);
  }
  cv_.notify_all();

  // Passing no length leaves out Content-Length, so the client can find the end only when the
  // connection closes.
  auto headFor = [](int status, const std::string& type, const std::string* length) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
    h += "Content-Type: " + type + "\r\nConnection: close\r\n";
    if (length) h += "Content-Length: " + *length + "\r\n";
    return h + "\r\n";
  };
  std::string length = std::to_string(reply.body.size());
  switch (mode) {
    case Misbehaviour::None:
      SendAll(fd, headFor(reply.status, reply.contentType, &length) + reply.body);
      break;
    case Misbehaviour::Slow: {
      if (!SendAll(fd, headFor(reply.status, reply.contentType, &length))) return;
      // A 100-byte body gives pieces of 13 bytes: seven full ones and a last one of 9, each after
      // a 15 ms pause; an empty body sends only the head.
      size_t piece = reply.body.size() / 8 + 1;
      for (size_t at = 0; at < reply.body.size(); at += piece) {
        if (!PauseFor(15) || !SendAll(fd, reply.body.substr(at, piece))) return;
      }
      break;
    }
    case Misbehaviour::Stall:
      // Sends the head and at most 4 body bytes, then holds the connection open until the server
      // stops.
      if (!SendAll(fd, headFor(reply.status, reply.contentType, &length) + reply.body.substr(0, 4))) return;
      while (PauseFor(20)) {
      }
      break;
    case Misbehaviour::Drip:
      if (!SendAll(fd, headFor(reply.status, reply.contentType, nullptr))) return;
      // Returns here, skipping the shutdown and drain below, because the stream only ends when the
      // server stops or the peer goes away.
      while (PauseFor(5) && SendAll(fd, "d")) {
      }
      return;
    case Misbehaviour::Truncated:
      // Declares the full length but sends only half the body.
      SendAll(fd, headFor(reply.status, reply.contentType, &length) + reply.body.substr(0, reply.body.size() / 2));
      break;
    case Misbehaviour::GarbageReply:
      SendAll(fd, std::string("\x01\x02\x7fgarbage\x00\xff\r\n\r\n", 16));
      break;
    case Misbehaviour::GarbageBody: {
      std::string junk;
      for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 37 + 11) & 0xFF);
      std::string junkLength = std::to_string(junk.size());
      SendAll(fd, headFor(200, "application/octet-stream", &junkLength) + junk);
      break;
    }
    case Misbehaviour::Oversized: {
      if (!SendAll(fd, headFor(200, "text/xml", nullptr))) return;
      std::string block(64 * 1024, 'x');
      // 64 KiB blocks are sent while the total is under 5 MiB plus one byte, which takes 81
      // blocks, 5,308,416 bytes.
      for (size_t sent = 0; sent < 5 * 1024 * 1024 + 1; sent += block.size())
        if (!SendAll(fd, block)) return;
      break;
    }
    case Misbehaviour::ErrorStatus: {
      // Used whatever the handler would have returned, since this mode ignores reply.
      std::string page = "<html><body>Internal Server Error</body></html>";
      std::string pageLength = std::to_string(page.size());
      SendAll(fd, headFor(500, "text/html", &pageLength) + page);
      break;
    }
    case Misbehaviour::CloseAtOnce:
      break;
  }
  shutdown(fd, SHUT_WR);
  // Let the peer read to the end before the socket goes.
  char sink[256];
  // Ends when the peer closes or errors, when stop_ is set, or after 100 silent 20 ms polls, about
  // 2 s.
  for (int i = 0; i < 100 && !stop_; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
}

}  // namespace qvtest
