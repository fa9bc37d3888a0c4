// Identity answers shared by the COM objects of the stand-in.
#pragma once
#include "winshim/interfacetable.h"

namespace winshim {

// QueryInterface of an object that offers one interface besides IUnknown: a counted reference
// to self for either, E_NOINTERFACE (and a null result) for anything else.
template <class Interface>
HRESULT QueryOneInterface(Interface* self, const IID& iid, REFIID riid, void** object) {
  return QueryInterfaceTable({{IID_IUnknown, self}, {iid, self}}, riid, object);
}

}  // namespace winshim
