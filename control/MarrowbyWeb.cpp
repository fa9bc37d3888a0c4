// The exports of the in-process server. DllMain runs when the library is loaded and unloaded.
#include <new>

#include "COrvandelMarrowbyControl.h"
#include "GameCabinet.h"
#include "registration.h"
#include "winshim/process.h"

#define MARROWBYWEB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

winshim::atl::Module gModule;
char gModulePath[4096];
bool gInitialised = false;

}  // namespace

MARROWBYWEB_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule.instance = instance;
    // The server names its own file in the registry: without it initialisation has failed.
    const DWORD n = instance ? GetModuleFileNameA(instance, gModulePath, sizeof gModulePath) : 0;
    gInitialised = n > 0 && n < sizeof gModulePath;
    return gInitialised ? TRUE : FALSE;
  }
  return TRUE;
}

MARROWBYWEB_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return gModule.CanUnloadNow(); }

MARROWBYWEB_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!gInitialised) return E_UNEXPECTED;
  if (!IsEqualGUID(clsid, CLSID_OrvandelMarrowbyControl)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) winshim::atl::ClassFactory<COrvandelMarrowbyControl>(gModule);
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

// Registration builds key names as strings: running out of memory there is E_OUTOFMEMORY, never
// an exception in the caller.
MARROWBYWEB_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  if (!gInitialised) return E_UNEXPECTED;
  try {
    return marrowbyweb::RegisterServer(gModulePath);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

MARROWBYWEB_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  if (!gInitialised) return E_UNEXPECTED;
  try {
    return marrowbyweb::UnregisterServer();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

namespace {

// What the system loader does for a Windows library: DllMain at load and at unload.
__attribute__((constructor)) void AttachModule() {
  winshim::RegisterResource("GAME", "DATA", GameCabinetData(), GameCabinetSize());
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&DllMain), &self);
  DllMain(self, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void DetachModule() {
  DllMain(gModule.instance, DLL_PROCESS_DETACH, nullptr);
  winshim::UnregisterResource(GameCabinetData());
}

}  // namespace
