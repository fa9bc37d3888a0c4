// Type-library registration from a server's table, written into the registry as the system does.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "winshim/guid.h"
#include "winshim/oaidl.h"
#include "winshim/winreg.h"

namespace {

// Written as the ProxyStubClsid and ProxyStubClsid32 value of every interface that RegisterTypeLib
// registers.
const char* const kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

std::string Text(REFGUID guid) {
  // 39 chars hold a 38-character braced GUID, the same length as kAutomationProxy, plus the
  // terminator.
  char text[39];
  winshim::GuidToText(guid, text);
  return text;
}

// Lowercase hex without padding, so major 1 and minor 10 give "1.a"; UnRegisterTypeLib must build
// the same text to find the keys.
std::string VersionText(WORD major, WORD minor) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
  return buf;
}

// Creates or opens path under root and writes a REG_SZ whose size includes the terminator; a null
// name sets the key's default value. The key is closed whether or not the write succeeds.
bool SetString(HKEY root, const std::string& path, const char* name, const std::string& value) {
  HKEY key;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Returns empty when the key or value is missing, is not REG_SZ, or has no data. A value longer
// than 512 bytes does not fit the buffer and also reads as empty. The trailing zero counted in
// size is dropped: "1.0" stored as 4 bytes gives 3 characters.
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

// Writes TypeLib\{libid}\{version} with its description, FLAGS, the lcid\win32 path and HELPDIR,
// then one Interface\{iid} key per table interface that points back at this library and version.
// The && chains stop at the first failed write, and keys written before it stay.
HRESULT RegisterTypeLib(const winshim::TypeLibrary* lib, LPCSTR fullPath, LPCSTR helpDir) {
  if (!lib || !fullPath) return E_INVALIDARG;
  // Without helpDir, HELPDIR is the folder of fullPath: "C:\libs\x.tlb" gives "C:\libs", and a
  // path with no slash gives an empty string.
  std::string folder = helpDir ? helpDir : fullPath;
  if (!helpDir) {
    size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
  const std::string libid = Text(lib->libid);
  const std::string version = VersionText(lib->majorVersion, lib->minorVersion);
  const std::string base = "TypeLib\\" + libid + "\\" + version;
  char lcid[16];
  // The locale goes in lowercase hex, so 0x409 gives "409" and 0 gives "0".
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

// Removes the interfaces tied to this library and version, then the version key, then the libid
// key once no versions are left under it. The LCID and SYSKIND are ignored, and the result of each
// deletion is not checked, so any call past the first check returns S_OK.
HRESULT UnRegisterTypeLib(REFGUID libidGuid, WORD major, WORD minor, LCID, SYSKIND) {
  const std::string libid = Text(libidGuid);
  const std::string version = VersionText(major, minor);
  HKEY lib;
  // Opened only to check that the version is registered; it is closed right away.
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid + "\\" + version).c_str(), 0, KEY_READ, &lib) !=
      ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  RegCloseKey(lib);

  // The interfaces that name this library and version as theirs.
  std::vector<std::string> interfaces;
  HKEY all;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, KEY_READ, &all) == ERROR_SUCCESS) {
    char name[256];
    // The loop ends on the first error, including ERROR_NO_MORE_ITEMS at the end of the list.
    for (DWORD i = 0;; ++i) {
      DWORD size = sizeof name;
      if (RegEnumKeyExA(all, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const std::string key = std::string("Interface\\") + name + "\\TypeLib";
      // Both values must match the text built here exactly, case included, so an interface
      // registered under another version of the library is kept.
      if (ReadString(HKEY_CLASSES_ROOT, key, nullptr) == libid &&
          ReadString(HKEY_CLASSES_ROOT, key, "Version") == version)
        interfaces.push_back(name);
    }
    // Keys are deleted only after enumeration ends, so removing them cannot shift the indexes
    // RegEnumKeyExA walks.
    for (const auto& itf : interfaces) RegDeleteTreeA(all, itf.c_str());
    RegCloseKey(all);
  }

  RegDeleteTreeA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid + "\\" + version).c_str());
  HKEY rest;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid).c_str(), 0, KEY_READ, &rest) == ERROR_SUCCESS) {
    char name[64];
    DWORD size = sizeof name;
    // Probes only index 0: ERROR_NO_MORE_ITEMS means no version subkeys remain. Any other result,
    // including a subkey name over 64 bytes, counts as not empty, and the key stays.
    const bool empty = RegEnumKeyExA(rest, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    RegCloseKey(rest);
    if (empty) RegDeleteTreeA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid).c_str());
  }
  return S_OK;
}

// ---- type information from the table ----

namespace {

// Widens each byte to one UTF-16 unit, so "\xE9" becomes U+00E9. Null text gives a null BSTR, the
// same as an allocation failure; callers tell the two apart by checking the text.
BSTR Latin1(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (!out) return nullptr;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// A class of the table, or its default interface (coclass null).
class TableTypeInfo final : public ITypeInfo {
 public:
  // Borrows pointers into the table, which must outlive every TableTypeInfo made from it.
  TableTypeInfo(const winshim::TypeLibrary* lib, const winshim::TypeLibCoClass* coclass,
                const winshim::TypeLibInterface* itf)
      : lib_(lib), coclass_(coclass), itf_(itf) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITypeInfo)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<ITypeInfo*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // The TYPEATTR comes from new, so it must go back through ReleaseTypeAttr, which deletes it. A
  // coclass is creatable and implements one type, its default interface; an interface is described
  // as a dual dispinterface with zero functions and variables.
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    auto* a = new (std::nothrow) TYPEATTR{};
    *attr = a;
    if (!a) return E_OUTOFMEMORY;
    a->guid = coclass_ ? coclass_->clsid : itf_->iid;
    a->lcid = lib_->lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = coclass_ ? TKIND_COCLASS : TKIND_DISPATCH;
    a->cImplTypes = coclass_ ? 1 : 0;
    a->cbAlignment = sizeof(void*);
    a->wTypeFlags = coclass_ ? (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL) : (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);
    a->wMajorVerNum = lib_->majorVersion;
    a->wMinorVerNum = lib_->minorVersion;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  // Describes only the type itself (MEMBERID_NIL). A null name or help string in the table gives a
  // null BSTR with S_OK.
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                                             BSTR* helpFile) override {
    if (id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    const char* n = coclass_ ? coclass_->name : itf_->name;
    const char* h = coclass_ ? coclass_->helpString : itf_->helpString;
    // The trailing && n separates absent text, which is allowed, from a failed allocation.
    if (name && !(*name = Latin1(n)) && n) return E_OUTOFMEMORY;
    if (doc && !(*doc = Latin1(h)) && h) {
      // Frees the name already allocated, so a failure hands back no strings.
      if (name) {
        SysFreeString(*name);
        *name = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    return S_OK;
  }

  // Only index 0 of a coclass exists, and it maps to kDefaultInterfaceRef, which GetRefTypeInfo
  // resolves.
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (!coclass_ || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *ref = kDefaultInterfaceRef;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, int* flags) override {
    if (!flags) return E_INVALIDARG;
    if (!coclass_ || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    *flags = IMPLTYPEFLAG_FDEFAULT;
    return S_OK;
  }
  // Searches the library's interfaces for the coclass's defaultInterface IID and answers a new
  // info for it with coclass null. It fails with TYPE_E_ELEMENTNOTFOUND if that IID is not in the
  // table.
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (!coclass_ || ref != kDefaultInterfaceRef || !coclass_->defaultInterface) return TYPE_E_ELEMENTNOTFOUND;
    for (size_t i = 0; i < lib_->interfaceCount; ++i) {
      if (!IsEqualIID(lib_->interfaces[i].iid, *coclass_->defaultInterface)) continue;
      *info = new (std::nothrow) TableTypeInfo(lib_, nullptr, &lib_->interfaces[i]);
      return *info ? S_OK : E_OUTOFMEMORY;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Members, binding and instance creation are not described from the table; out pointers that are
  // taken are cleared.
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
    if (comp) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

 private:
  // The only HREFTYPE this class hands out or accepts.
  static constexpr HREFTYPE kDefaultInterfaceRef = 1;
  ~TableTypeInfo() = default;
  std::atomic<ULONG> refs_{1};
  const winshim::TypeLibrary* lib_;
  const winshim::TypeLibCoClass* coclass_;
  const winshim::TypeLibInterface* itf_;
};

}  // namespace

namespace winshim {

// Searches the coclasses by CLSID and takes the first match. The caller owns the single reference
// of the returned info.
HRESULT CreateClassTypeInfo(const TypeLibrary* library, REFCLSID clsid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (!library) return E_INVALIDARG;
  for (size_t i = 0; i < library->coclassCount; ++i) {
    if (!IsEqualGUID(library->coclasses[i].clsid, clsid)) continue;
    *info = new (std::nothrow) TableTypeInfo(library, &library->coclasses[i], nullptr);
    return *info ? S_OK : E_OUTOFMEMORY;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace winshim
