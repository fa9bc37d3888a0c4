// Type-library registration from a server's table, written into the registry as the system does.
#include <cstdio>
#include <string>
#include <vector>

#include "winshim/guid.h"
#include "winshim/oaidl.h"
#include "winshim/winreg.h"

namespace {

const char* const kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

std::string Text(REFGUID guid) {
  char text[39];
  winshim::GuidToText(guid, text);
  return text;
}

std::string VersionText(WORD major, WORD minor) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
  return buf;
}

bool SetString(HKEY root, const std::string& path, const char* name, const std::string& value) {
  HKEY key;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

std::string ReadString(HKEY root, const std::string& path, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buf[512];
  DWORD size = sizeof buf, type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return {};
  return std::string(buf, size - 1);
}

}  // namespace

HRESULT RegisterTypeLib(const winshim::TypeLibrary* lib, LPCSTR fullPath, LPCSTR helpDir) {
  if (!lib || !fullPath) return E_INVALIDARG;
  std::string folder = helpDir ? helpDir : fullPath;
  if (!helpDir) {
    size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
  const std::string libid = Text(lib->libid);
  const std::string version = VersionText(lib->majorVersion, lib->minorVersion);
  const std::string base = "TypeLib\\" + libid + "\\" + version;
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(lib->lcid));
  bool ok = SetString(HKEY_CLASSES_ROOT, base, nullptr, lib->helpString ? lib->helpString : lib->name) &&
            SetString(HKEY_CLASSES_ROOT, base + "\\FLAGS", nullptr, "0") &&
            SetString(HKEY_CLASSES_ROOT, base + "\\" + lcid + "\\win32", nullptr, fullPath) &&
            SetString(HKEY_CLASSES_ROOT, base + "\\HELPDIR", nullptr, folder);
  for (size_t i = 0; ok && i < lib->interfaceCount; ++i) {
    const auto& itf = lib->interfaces[i];
    const std::string key = "Interface\\" + Text(itf.iid);
    ok = SetString(HKEY_CLASSES_ROOT, key, nullptr, itf.name) &&
         SetString(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid", nullptr, kAutomationProxy) &&
         SetString(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", nullptr, kAutomationProxy) &&
         SetString(HKEY_CLASSES_ROOT, key + "\\TypeLib", nullptr, libid) &&
         SetString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version", version);
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libidGuid, WORD major, WORD minor, LCID, SYSKIND) {
  const std::string libid = Text(libidGuid);
  const std::string version = VersionText(major, minor);
  HKEY lib;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid + "\\" + version).c_str(), 0, KEY_READ, &lib) !=
      ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  RegCloseKey(lib);

  // The interfaces that name this library and version as theirs.
  std::vector<std::string> interfaces;
  HKEY all;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, KEY_READ, &all) == ERROR_SUCCESS) {
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD size = sizeof name;
      if (RegEnumKeyExA(all, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const std::string key = std::string("Interface\\") + name + "\\TypeLib";
      if (ReadString(HKEY_CLASSES_ROOT, key, nullptr) == libid &&
          ReadString(HKEY_CLASSES_ROOT, key, "Version") == version)
        interfaces.push_back(name);
    }
    for (const auto& itf : interfaces) RegDeleteTreeA(all, itf.c_str());
    RegCloseKey(all);
  }

  RegDeleteTreeA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid + "\\" + version).c_str());
  HKEY rest;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid).c_str(), 0, KEY_READ, &rest) == ERROR_SUCCESS) {
    char name[64];
    DWORD size = sizeof name;
    const bool empty = RegEnumKeyExA(rest, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    RegCloseKey(rest);
    if (empty) RegDeleteTreeA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid).c_str());
  }
  return S_OK;
}
