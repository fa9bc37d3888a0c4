// The server's registry entries and type library.
#pragma once
#include "winshim/oaidl.h"

namespace marrowbyweb {

extern const winshim::TypeLibrary kTypeLibrary;

// modulePath: the server's full path (InprocServer32, ToolboxBitmap32, the type library's file).
HRESULT RegisterServer(const char* modulePath);
HRESULT UnregisterServer();

}  // namespace marrowbyweb
