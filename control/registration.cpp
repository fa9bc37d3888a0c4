// Registration writes the AppID keys, the two ProgIDs and the class key, then the type library.
// The AppID and CLSID roots are shared with every other server and never removed; the class key
// is replaced whole.
#include "registration.h"

#include <string>

#include "IOrvandelMarrowbyControl.h"
#include "winshim/guid.h"
#include "winshim/winreg.h"

namespace marrowbyweb {

namespace {

// The friendly name is the default value of both ProgID keys and of the class key.
const char kFriendlyName[] = "COrvandelMarrowbyControl Object";
const char kProgId[] = "activex.OrvandelMarrowbyControl.1";
const char kVersionIndependentProgId[] = "activex.OrvandelMarrowbyControl";
// This is the default value of the AppID key that RegisterServer writes.
const char kModuleName[] = "activex";  // string resource 100 of the module

// The type library describes one interface and one coclass, and the coclass names that interface
// as its default; kTypeLibrary gives both counts as 1, so they must change along with these
// arrays.
const winshim::TypeLibInterface kInterfaces[] = {
    {IID_IOrvandelMarrowbyControl, "IOrvandelMarrowbyControl", "IOrvandelMarrowbyControl Interface"}};
const winshim::TypeLibCoClass kCoClasses[] = {
    {CLSID_OrvandelMarrowbyControl, "OrvandelMarrowbyControl", "OrvandelMarrowbyControl Class",
     &IID_IOrvandelMarrowbyControl}};

// Returns the text that winshim::GuidToText writes for a GUID, as a std::string; the AppID, CLSID
// and TypeLib entries are all built from it.
std::string Text(REFGUID guid) {
  char text[39];
  winshim::GuidToText(guid, text);
  return text;
}

// Sets a string value of HKEY_CLASSES_ROOT\path (name null: the default value), making the key.
LONG Set(const std::string& path, const char* name, const std::string& value) {
  HKEY key;
  // RegCreateKeyExA opens the key if it exists and creates it otherwise, along with any missing
  // keys above it.
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The size counts the terminating null (for example 3 bytes for "1.0"), as REG_SZ data needs.
  rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>(value.size() + 1));
  // The key is closed whether or not the write succeeded, and the write's code is what the caller
  // gets.
  RegCloseKey(key);
  return rc;
}

// Makes a key with no value, as the class's Control key is; an existing key is left as it is.
LONG MakeKey(const std::string& path) {
  HKEY key;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

// Removing what is already gone is no failure.
LONG Remove(const std::string& path) {
  // RegDeleteTreeA deletes the key together with all of its subkeys and values.
  LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

// UnregisterServer takes the library id, version and locale from this constant, so it removes the
// same library entry that RegisterServer registered.
const winshim::TypeLibrary kTypeLibrary = {LIBID_activexLib, "activex", "activex 1.0 Type Library", 1, 0, 0x409,
                                           kInterfaces, 1, kCoClasses, 1};

HRESULT RegisterServer(const char* modulePath) {
  // With a null or empty path, nothing is written and E_UNEXPECTED is returned.
  if (!modulePath || !*modulePath) return E_UNEXPECTED;
  const std::string module = modulePath;
  const std::string appId = Text(LIBID_activexLib);
  const std::string clsid = Text(CLSID_OrvandelMarrowbyControl);
  const std::string classKey = "CLSID\\" + clsid;

  LONG rc = ERROR_SUCCESS;
  // Each step runs even after a failure, but rc keeps the first error, so a failing write can
  // leave the later keys written and reports only the earliest code.
  auto step = [&rc](LONG r) {
    if (rc == ERROR_SUCCESS) rc = r;
  };
  step(Set("AppID\\" + appId, nullptr, kModuleName));
  step(Set("AppID\\activex.DLL", "AppID", appId));

  step(Set(kProgId, nullptr, kFriendlyName));
  step(Set(std::string(kProgId) + "\\CLSID", nullptr, clsid));
  step(Set(kVersionIndependentProgId, nullptr, kFriendlyName));
  step(Set(std::string(kVersionIndependentProgId) + "\\CLSID", nullptr, clsid));
  step(Set(std::string(kVersionIndependentProgId) + "\\CurVer", nullptr, kProgId));

  // Deleting the class key before writing it drops any subkeys left from an earlier registration.
  step(Remove(classKey));
  step(Set(classKey, nullptr, kFriendlyName));
  step(Set(classKey + "\\ProgID", nullptr, kProgId));
  step(Set(classKey + "\\VersionIndependentProgID", nullptr, kVersionIndependentProgId));
  step(Set(classKey + "\\InprocServer32", nullptr, module));
  step(Set(classKey + "\\InprocServer32", "ThreadingModel", "apartment"));
  step(MakeKey(classKey + "\\Control"));
  step(Set(classKey + "\\ToolboxBitmap32", nullptr, module + ", 1"));
  step(Set(classKey + "\\MiscStatus", nullptr, "0"));
  step(Set(classKey + "\\MiscStatus\\1", nullptr, "131473"));
  step(Set(classKey, "AppID", appId));
  step(Set(classKey + "\\TypeLib", nullptr, Text(LIBID_activexLib)));
  step(Set(classKey + "\\Version", nullptr, "1.0"));
  // The type library is registered only when every registry write succeeded; otherwise the first
  // Win32 error is returned as an HRESULT.
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<unsigned long>(rc));
  return RegisterTypeLib(&kTypeLibrary, modulePath, nullptr);
}

HRESULT UnregisterServer() {
  // The type library is unregistered first, but its result is held back: a registry removal error
  // is returned before it.
  HRESULT typeLib = UnRegisterTypeLib(kTypeLibrary.libid, kTypeLibrary.majorVersion, kTypeLibrary.minorVersion,
                                      kTypeLibrary.lcid, SYS_WIN32);
  LONG rc = ERROR_SUCCESS;
  auto step = [&rc](LONG r) {
    if (rc == ERROR_SUCCESS) rc = r;
  };
  // Every key RegisterServer wrote is removed, and keys that are already gone count as success.
  step(Remove("CLSID\\" + Text(CLSID_OrvandelMarrowbyControl)));
  step(Remove(kProgId));
  step(Remove(kVersionIndependentProgId));
  step(Remove("AppID\\" + Text(LIBID_activexLib)));
  step(Remove("AppID\\activex.DLL"));
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<unsigned long>(rc));
  // A library that was not registered is nothing to undo.
  return typeLib == TYPE_E_LIBNOTREGISTERED ? S_OK : typeLib;
}

}  // namespace marrowbyweb
