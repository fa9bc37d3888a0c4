// The control's identifiers and its dual interface, as the type library describes them.
#pragma once
#include "winshim/oaidl.h"

// The class identifier DllGetClassObject accepts, answering CLASS_E_CLASSNOTAVAILABLE for any
// other; pagehost creates the control by it.
inline constexpr CLSID CLSID_OrvandelMarrowbyControl = {
    0x4DCA1E08, 0x4147, 0x4A3D, {0x8C, 0xA6, 0xE0, 0x95, 0xDF, 0x18, 0x9F, 0xAB}};
inline constexpr IID IID_IOrvandelMarrowbyControl = {
    0x7769CC2B, 0x3891, 0x4733, {0x98, 0x8C, 0x40, 0x5B, 0xB3, 0x7B, 0x76, 0x5C}};
// The type library's identifier, also the server's AppID.
inline constexpr GUID LIBID_activexLib = {0x6C962178, 0x9FF2, 0x41AF, {0x8A, 0x70, 0x97, 0x35, 0x08, 0x55, 0x3B, 0x61}};

// The methods take vtable slots after IDispatch's in declaration order, so inserting or reordering
// them shifts every slot for callers compiled against this header; page script reaches them by
// name through IDispatch instead.
struct IOrvandelMarrowbyControl : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GameContinue(BSTR xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE GameMenu() = 0;
  virtual HRESULT STDMETHODCALLTYPE MuteOn() = 0;
  virtual HRESULT STDMETHODCALLTYPE MuteOff() = 0;
  virtual HRESULT STDMETHODCALLTYPE PauseOn() = 0;
  virtual HRESULT STDMETHODCALLTYPE PauseOff() = 0;
  virtual HRESULT STDMETHODCALLTYPE GameStart() = 0;
  virtual HRESULT STDMETHODCALLTYPE RestartGame() = 0;
  virtual HRESULT STDMETHODCALLTYPE SessionStart() = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadGame() = 0;
  virtual HRESULT STDMETHODCALLTYPE CustomReturn(BSTR xml) = 0;

 protected:
  // Protected, so no caller deletes through the interface; lifetime goes through Release.
  ~IOrvandelMarrowbyControl() = default;
};
