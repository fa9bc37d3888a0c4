/*
 * Starts another copy of this test program in a named role: roles are registered into a map,
 * SpawnRole reruns /proc/self/exe with WINSHIM_TEST_ROLE set and only ChildRole.Run selected, and
 * that test runs the role and exits with its result, which WaitChild returns.
 */
#include "child.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace shelltest {
namespace {
// A function-local static, so roles registered from other files' global initializers find the map
// already built.
std::map<std::string, RoleFn>& Roles() {
  static std::map<std::string, RoleFn> roles;
  return roles;
}
}  // namespace

bool RegisterRole(const char* name, RoleFn fn) {
  Roles()[name] = fn;
  return true;
}

std::string RoleVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int SpawnRole(const std::string& role, const std::map<std::string, std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  vars.push_back("WINSHIM_TEST_ROLE=" + role);
  for (auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=ChildRole.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace shelltest

// The entry of a role process; skipped in a normal test run.
TEST(ChildRole, Run) {
  std::string role = shelltest::RoleVar("WINSHIM_TEST_ROLE");
  if (role.empty()) GTEST_SKIP() << "only runs as a helper process";
  auto it = shelltest::Roles().find(role);
  int code = it == shelltest::Roles().end() ? 99 : it->second();
  std::fflush(nullptr);
  // _exit skips static destructors and gtest's reporting, so the fflush above is what saves
  // buffered output; an unknown role exits with 99.
  _exit(code);
}
