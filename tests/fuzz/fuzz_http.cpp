// Score-server replies as the score client reads them: over HTTP from a loopback server that
// answers each request with the input's bytes (status line, headers, body: chunked, cut short,
// oversized, or not HTTP at all). The first byte picks the request: '0' the table list, '1' the
// scores of a table, anything else a score submission.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "base/ConfigMap.h"
#include "files/paths.h"
#include "fuzz_folder.h"
#include "net/TQvHiscores.h"
#include "winshim/windows.h"

namespace {

int g_listener = -1;
int g_wake[2] = {-1, -1};  // a byte in the pipe ends the server's loop

// The reply may never send the client elsewhere: every "location" header name loses its meaning,
// so no redirect leaves the loopback address.
std::string WithoutRedirects(std::string reply) {
  static const char kName[] = "location";
  for (size_t i = 0; i + 8 <= reply.size(); ++i) {
    size_t k = 0;
    while (k < 8 && std::tolower(static_cast<unsigned char>(reply[i + k])) == kName[k]) ++k;
    if (k == 8) reply[i] = 'x';
  }
  return reply;
}

// Answers one connection: reads its request head, sends the reply bytes, closes.
void Answer(int c, const std::string& reply) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd q{c, POLLIN, 0};
    if (::poll(&q, 1, 5000) <= 0) break;
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(c, SHUT_RDWR);
  ::close(c);
}

// Answers every request with the same reply until woken through the pipe.
void Serve(const std::string& reply) {
  for (;;) {
    pollfd p[2] = {{g_listener, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    if (::poll(p, 2, 1000) <= 0) continue;
    if (p[1].revents) {
      char b;
      if (::read(g_wake[0], &b, 1) < 0) std::perror("wake");
      return;
    }
    int c = ::accept(g_listener, nullptr, nullptr);
    if (c >= 0) Answer(c, reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = fuzzfolder::Make("http");
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(proxy);
  SetConfig("encryptionkey", "Kx9pQ2mZ7wLs");
  SetConfig("qvgamehandle", "mbgame");
  SetConfig("gamename", "Marrowby");
  SetConfig("version", "1.2.3.4");
  SetUserDataRoot(str(folder.c_str()));

  if (::pipe(g_wake) != 0) std::abort();
  g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(g_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(g_listener, 8) != 0 ||
      ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("loopback listener");
    std::abort();
  }
  if (FILE* f = std::fopen("hiscoreserver.txt", "wb")) {
    std::fprintf(f, "http://127.0.0.1:%u/go/hiscore\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    std::fclose(f);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0];
  std::string reply = WithoutRedirects(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  TQvHiscores scores(false);
  scores.SetOption(1, "Alice");
  scores.SetOption(2, "arcade");
  std::thread server(Serve, reply);
  if (mode == '0') {
    scores.RequestTables();
  } else if (mode == '1') {
    scores.ParseTablesReply("<hiscore><tables><table table=\"t1\" name=\"One\"/></tables></hiscore>");
    scores.RequestScores(0);
  } else {
    scores.AddScore(300, true, "level=2");
    scores.Submit("bob", "pw", false, 1);
  }
  char buffer[256];
  bool accepted = false;
  for (int waited = 0; waited < 10000 && scores.Poll(buffer, sizeof buffer, &accepted) == 1; waited += 2) Sleep(2);
  if (::write(g_wake[1], "x", 1) != 1) std::perror("wake");
  server.join();
  char name[64], game[64];
  int rank = 0, score = 0;
  bool flag = false;
  for (int i = 0; i < scores.GetScoreCount(false); ++i)
    scores.GetScoreEntry(false, i, &rank, name, sizeof name, &flag, &score, game, sizeof game);
  for (int i = 0; i < scores.GetTableCount(); ++i) scores.GetTableName(i, buffer, sizeof buffer);
  return 0;
}
