// Running a second process of the same test program in a named role (for cross-process tests).
#pragma once
#include <map>
#include <string>

namespace shelltest {

// Starts this test program again with WINSHIM_TEST_ROLE=role and the extra variables.
// Answers the process id, or -1.
int SpawnRole(const std::string& role, const std::map<std::string, std::string>& env);
// Waits for the process; answers its exit code, or -1 when it did not end normally.
int WaitChild(int pid);
// In a role process, the value of one of its variables.
std::string RoleVar(const char* name);

// A role is a function run in the child; its result becomes the exit code.
using RoleFn = int (*)();
bool RegisterRole(const char* name, RoleFn fn);

}  // namespace shelltest
