// QueryInterface answered from a table, for the COM objects the stand-in and its users build.
#pragma once
#include <initializer_list>

#include "winshim/unknwn.h"

namespace winshim {

// One interface an object answers for: the IID asked for and the object's pointer of that
// interface (an object reached through several bases names the base each IID goes through).
struct InterfaceEntry {
  const IID& iid;
  IUnknown* pointer;
};

// A counted reference through the first entry whose IID is asked for; E_NOINTERFACE and a null
// result when none is.
inline HRESULT QueryInterfaceTable(std::initializer_list<InterfaceEntry> entries, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  for (const InterfaceEntry& entry : entries) {
    if (IsEqualIID(riid, entry.iid)) {
      entry.pointer->AddRef();
      *object = entry.pointer;
      return S_OK;
    }
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace winshim
