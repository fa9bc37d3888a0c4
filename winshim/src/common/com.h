// Identity answers shared by the COM objects of the stand-in.
#pragma once
#include "winshim/unknwn.h"

namespace winshim {

// QueryInterface of an object that offers one interface besides IUnknown: a counted reference
// to self for either, E_NOINTERFACE (and a null result) for anything else.
template <class Interface>
HRESULT QueryOneInterface(Interface* self, const IID& iid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
    self->AddRef();
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace winshim
