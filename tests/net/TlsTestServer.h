// An HTTPS server for tests: "openssl s_server -www" on 127.0.0.1 with a fresh self-signed
// certificate for a chosen name. Usable() is false when the openssl program is missing.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// The environment handed to posix_spawn, so openssl runs with this process's variables.
extern char** environ;

namespace qvtest {

class TlsTestServer {
 public:
  // subjectAltName, e.g. "IP:127.0.0.1" or "DNS:other.example".
  explicit TlsTestServer(const std::string& altName) {
    // Without the program the object stays inert: usable_ false, port 0, pid -1, and an empty
    // dir_, so the destructor does nothing.
    if (access("/usr/bin/openssl", X_OK) != 0) return;
    // The pid and the object address keep concurrent servers, in this process or in others, from
    // sharing key files.
    dir_ = std::filesystem::temp_directory_path() /
           ("qvtls_" + std::to_string(getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    std::string key = (dir_ / "key.pem").string();
    std::string cert = (dir_ / "cert.pem").string();
    // The certificate is self-signed with the chosen subjectAltName. Any nonzero exit leaves the
    // object unusable, but the destructor still removes dir_.
    if (Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
             "2", "-subj", "/CN=qv test", "-addext", "subjectAltName=" + altName}) != 0)
      return;
    // Binding port 0 makes the kernel pick a free loopback port, which is released again so
    // s_server can take it.
    port_ = FreePort();
    pid_ = Spawn({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert", cert,
                  "-key", key, "-www", "-quiet"});
    if (pid_ <= 0) return;
    // At most 500 tries 20 ms apart, about 10 seconds, until a plain TCP connect succeeds. That
    // proves only that the port listens; no TLS handshake is tried.
    for (int i = 0; i < 500 && !usable_; ++i) {
      usable_ = CanConnect();
      if (!usable_) usleep(20000);
    }
    certificate_ = cert;
  }
  ~TlsTestServer() {
    if (pid_ > 0) {
      // SIGTERM followed by a blocking waitpid reaps the child, so no zombie outlives the test.
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  bool Usable() const { return usable_; }
  uint16_t Port() const { return port_; }
  const std::string& Certificate() const { return certificate_; }

 private:
  static pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, keeping openssl output out of test logs.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn reports errors by return value, not errno. The argv pointers refer into args,
    // which outlives the call.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int Run(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args);
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code, or -1 when the spawn failed or the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
  }
  bool CanConnect() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  std::string certificate_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool usable_ = false;
};

}  // namespace qvtest
