/*
 * Tests the shim's Win32 file, directory, path, special-folder and identity calls against the real
 * POSIX filesystem and environment. Each test makes its files in a fresh TempDir under /tmp, calls
 * the Windows-style API, and checks both the return value and the per-thread code that failure
 * paths leave for GetLastError. GetLastError is always read right after the failing call it
 * belongs to. Handles are closed within the test that opened them, and closing one a second time
 * is expected to fail. The special-folder test rewrites HOME and XDG variables for the whole
 * process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "winshim/windows.h"

namespace {

// Owns a uniquely named directory under /tmp for one test and deletes it, with everything in it,
// when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/winshim_files_XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place, so the name is copied into path_ before the
    // local array ends.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // Creates or truncates name inside the directory, writes exactly the bytes of data (an empty
  // string gives an empty file), and returns the full path.
  std::string Write(const std::string& name, const std::string& data) const {
    std::string p = path_ + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return p;
  }

 private:
  std::string path_;
};

TEST(FilesTest, CreateFileAndMapping) {
  TempDir dir;
  std::string p = dir.Write("pack.bin", "hello world");
  std::string backslashed = p;
  // Only the separator before the file name becomes a backslash, so the open must accept mixed
  // separators.
  backslashed[backslashed.rfind('/')] = '\\';
  HANDLE f = CreateFileA(backslashed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(f, nullptr), 11u);
  // Sizes of 0 and 0 map the whole 11-byte file.
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // After the file handle is closed, the view below must still read the file through the mapping.
  EXPECT_TRUE(CloseHandle(f)) << "the mapping outlives the file handle";
  auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 11), "hello world");
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(m));
  // Closing the same mapping a second time fails and sets ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FilesTest, Failures) {
  TempDir dir;
  HANDLE f = CreateFileA((dir.path() + "/missing").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  EXPECT_EQ(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A directory cannot be opened as a file; only the invalid handle is checked here, not the error
  // code.
  f = CreateFileA(dir.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(f, INVALID_HANDLE_VALUE);

  std::string empty = dir.Write("empty.bin", "");
  f = CreateFileA(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // A zero-length file has nothing to map, so the mapping is refused with ERROR_FILE_INVALID even
  // though the open worked.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(f);
  // f was closed just above, so passing its value again is rejected as an invalid handle.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));

  // Handles of one kind are refused where another kind is expected.
  std::string data = dir.Write("data.bin", "x");
  f = CreateFileA(data.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindClose(f));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((dir.path() + "/*").c_str(), &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingA(find, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_FALSE(FindNextFileA(f, &fd));
  EXPECT_TRUE(FindClose(find));
  EXPECT_TRUE(CloseHandle(f));
  // Only reading existing files is offered.
  EXPECT_EQ(CreateFileA(data.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FilesTest, FindListsEveryEntry) {
  TempDir dir;
  dir.Write("a.txt", "1");
  mkdir((dir.path() + "/sub").c_str(), 0755);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir.path() + "\\*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::string> files, folders;
  // FindFirstFileA already filled fd with the first entry, so the body runs before the first
  // FindNextFileA.
  do {
    (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).insert(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  // The loop ends on FALSE, and that FALSE must come with ERROR_NO_MORE_FILES, not some other
  // failure.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_EQ(files, std::set<std::string>{"a.txt"});
  EXPECT_EQ(folders, (std::set<std::string>{".", "..", "sub"}));
  EXPECT_EQ(FindFirstFileA((dir.path() + "/nope/*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FilesTest, FullPathAndDirectories) {
  char buf[MAX_PATH];
  char* part = nullptr;
  struct Case { const char* in; const char* out; };
  // In turn: ".." drops the component before it and "." is removed; backslashes become slashes;
  // ".." at the root stays "/"; doubled slashes collapse and a trailing slash is kept.
  for (auto c : {Case{"/a/b/../c/./d.txt", "/a/c/d.txt"}, Case{"/a\\b\\..\\x", "/a/x"}, Case{"/..", "/"},
                 Case{"/a//b/", "/a/b/"}}) {
    DWORD n = GetFullPathNameA(c.in, sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf), c.out);
    EXPECT_EQ(n, std::strlen(c.out));
  }
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  GetFullPathNameA("x/y.txt", sizeof buf, buf, &part);
  EXPECT_EQ(std::string(buf), std::string(cwd) + "/x/y.txt");
  // part points into buf at the last component.
  EXPECT_STREQ(part, "y.txt");
  char tiny[4];
  // "/abcdef" needs 7 characters plus the NUL; a 4-byte buffer is too small, so the call returns
  // the size needed, 8, instead of a length.
  EXPECT_EQ(GetFullPathNameA("/abcdef", sizeof tiny, tiny, nullptr), 8u);
  EXPECT_EQ(GetFullPathNameA("", sizeof buf, buf, nullptr), 0u);

  TempDir dir;
  std::string d = dir.path() + "\\new";
  EXPECT_TRUE(CreateDirectoryA(d.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(d.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA((dir.path() + "/no/such").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The directory made through the backslashed path is found again through a slash.
  EXPECT_EQ(GetFileAttributesA((dir.path() + "/new").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FilesTest, SpecialFoldersFollowXdg) {
  TempDir dir;
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
  unsetenv("WINSHIM_COMMON_DIR");
  char buf[MAX_PATH];
  // XDG_DATA_HOME names a directory that does not exist yet: with the create flag FALSE the call
  // fails, and with TRUE it succeeds and returns that path.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_APPDATA, FALSE));
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_APPDATA, TRUE));
  EXPECT_EQ(std::string(buf), dir.path() + "/data");
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_COMMON_APPDATA, TRUE));
  EXPECT_EQ(std::string(buf), dir.path() + "/data/common");
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_DESKTOP, TRUE));
  EXPECT_EQ(std::string(buf), dir.path() + "/Desktop");
  // The trailing slash given here is dropped from the result.
  setenv("WINSHIM_COMMON_DIR", (dir.path() + "/shared/").c_str(), 1);
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_COMMON_APPDATA, TRUE));
  EXPECT_EQ(std::string(buf), dir.path() + "/shared");
  unsetenv("WINSHIM_COMMON_DIR");
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_APPDATA, TRUE));
  // Without XDG_DATA_HOME the data folder falls back to HOME/.local/share.
  EXPECT_EQ(std::string(buf), dir.path() + "/.local/share");
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buf, 0x77, TRUE));
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(IdentityTest, GuidsAreRandomVersion4) {
  GUID a{}, b{};
  EXPECT_EQ(CoCreateGuid(&a), S_OK);
  EXPECT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
  // Version 4 sits in the top four bits of Data3, and the variant bits 10 are the top two bits of
  // Data4[0].
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

// Uses the two-call sizing protocol: ask with no buffer to learn the size, then fill a buffer of
// that size.
TEST(IdentityTest, AdapterListProtocol) {
  ULONG size = 0;
  DWORD r = GetAdaptersInfo(nullptr, &size);
  if (r == ERROR_NO_DATA) GTEST_SKIP() << "no network adapter with a hardware address here";
  ASSERT_EQ(r, ERROR_BUFFER_OVERFLOW);
  ASSERT_GE(size, sizeof(IP_ADAPTER_INFO));
  std::vector<unsigned char> buf(size);
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data());
  ASSERT_EQ(GetAdaptersInfo(info, &size), ERROR_SUCCESS);
  EXPECT_GT(info->AddressLength, 0u);
  // Walks the Next chain and requires strictly rising Index values, so adapters come in index
  // order with no repeats.
  for (auto* a = info; a && a->Next; a = a->Next) EXPECT_LT(a->Index, a->Next->Index);
  EXPECT_EQ(GetAdaptersInfo(info, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
