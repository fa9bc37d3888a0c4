// The per-thread error object of automation: a failing member leaves it, the caller takes it.
#include <atomic>
#include <string>

#include "common/com.h"
#include "winshim/oaidl.h"

namespace {

// Serves both as the thread's error and as its builder. CreateErrorInfo hands it out through
// ICreateErrorInfo, and the Set methods fill it. After QueryInterface to IErrorInfo, it goes to
// SetErrorInfo.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    IErrorInfo* info = this;
    ICreateErrorInfo* create = this;
    return winshim::QueryInterfaceTable({{IID_IUnknown, info}, {IID_IErrorInfo, info}, {IID_ICreateErrorInfo, create}},
                                        riid, object);
  }
  // The count is atomic so that AddRef and Release called from different threads do not lose
  // counts.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    // The last Release deletes the object, so no member may be touched after that.
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Give(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Give(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Give(helpFile_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
    if (!out) return E_INVALIDARG;
    *out = helpContext_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Keep(source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Keep(description_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Keep(helpFile_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  // Private, so the object can end only through Release.
  ~ErrorObject() = default;
  // Each getter hands out a fresh BSTR that the caller must free. An empty field gives a
  // zero-length BSTR, not null, so only a failed allocation yields E_OUTOFMEMORY.
  static HRESULT Give(const std::u16string& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Keep(std::u16string& field, const OLECHAR* text) {
    // A null text clears the field instead of failing.
    field = text ? std::u16string(text) : std::u16string();
    return S_OK;
  }

  // Starts at 1, which is the reference CreateErrorInfo passes to its caller.
  std::atomic<ULONG> refs_{1};
  GUID guid_{};
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
  IErrorInfo* info = nullptr;
  ~ThreadError() {
    if (info) info->Release();
  }
};
// One slot per thread, so errors never cross threads; the destructor of ThreadError drops the held
// reference when the thread exits.
thread_local ThreadError tError;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = new ErrorObject;
  return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  // AddRef comes before Release, so setting the object already held does not free it in between. A
  // null info just empties the slot.
  if (info) info->AddRef();
  if (tError.info) tError.info->Release();
  tError.info = info;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = tError.info;
  tError.info = nullptr;
  return *info ? S_OK : S_FALSE;
}

namespace winshim {

// Takes, and so clears, the thread's error and copies its strings and help context into the
// EXCEPINFO. The getters' results are ignored, and scode is set to hr even when no error object
// was waiting.
void FillExcepInfo(HRESULT hr, EXCEPINFO* exception) {
  if (!exception) return;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->GetHelpFile(&exception->bstrHelpFile);
    info->GetHelpContext(&exception->dwHelpContext);
    info->Release();
  }
  exception->scode = hr;
}

}  // namespace winshim
