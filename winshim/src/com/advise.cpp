// The advise holder: an object's connections to its container's sinks.
#include <atomic>
#include <new>
#include <vector>

#include "winshim/interfacetable.h"
#include "winshim/ocidl.h"

namespace {

// A connection as an enumeration hands it out: no data format, every index.
STATDATA Connection(IAdviseSink* sink, DWORD cookie) {
  STATDATA d{};
  d.formatetc.lindex = -1;
  d.pAdvSink = sink;
  d.dwConnection = cookie;
  return d;
}

// The connections when the enumeration was asked for; it holds their sinks while it lives.
class ConnectionEnum final : public IEnumSTATDATA {
 public:
  // An enumeration of the list from position at on.
  static HRESULT Create(const std::vector<STATDATA>& list, size_t at, IEnumSTATDATA** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
      *out = new ConnectionEnum(list, at);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IEnumSTATDATA, this}}, riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, STATDATA* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (!fetched && count != 1) return E_INVALIDARG;
    ULONG n = 0;
    for (; n < count && at_ < list_.size(); ++n, ++at_) {
      out[n] = list_[at_];
      out[n].pAdvSink->AddRef();  // the receiver's to release
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = list_.size() - at_;
    at_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumSTATDATA** copy) override { return Create(list_, at_, copy); }

 private:
  // Takes a reference to every sink of the list.
  ConnectionEnum(std::vector<STATDATA> list, size_t at) : list_(std::move(list)), at_(at) {
    for (const STATDATA& d : list_) d.pAdvSink->AddRef();
  }
  ~ConnectionEnum() {
    for (const STATDATA& d : list_) d.pAdvSink->Release();
  }
  std::atomic<ULONG> refs_{1};
  std::vector<STATDATA> list_;
  size_t at_;
};

class AdviseHolder final : public IOleAdviseHolder {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IOleAdviseHolder, this}}, riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override {
    if (!connection) return E_POINTER;
    *connection = 0;
    if (!sink) return E_INVALIDARG;
    try {
      connections_.push_back(Connection(sink, next_));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    sink->AddRef();
    *connection = next_;
    if (++next_ == 0) next_ = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->dwConnection != connection) continue;
      IAdviseSink* sink = it->pAdvSink;
      connections_.erase(it);
      sink->Release();  // last: the sink may call back in
      return S_OK;
    }
    return OLE_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) override {
    return ConnectionEnum::Create(connections_, 0, out);
  }
  HRESULT STDMETHODCALLTYPE SendOnRename(IMoniker* moniker) override {
    return Send([moniker](IAdviseSink* sink) { sink->OnRename(moniker); });
  }
  HRESULT STDMETHODCALLTYPE SendOnSave() override {
    return Send([](IAdviseSink* sink) { sink->OnSave(); });
  }
  HRESULT STDMETHODCALLTYPE SendOnClose() override {
    return Send([](IAdviseSink* sink) { sink->OnClose(); });
  }

 private:
  ~AdviseHolder() {
    for (const STATDATA& d : connections_) d.pAdvSink->Release();
  }

  // Tells each connected sink in turn. A sink may disconnect itself or another while it is told
  // (a container lets go in OnClose): one disconnected before its turn is told nothing.
  template <class F>
  HRESULT Send(F tell) {
    std::vector<DWORD> cookies;
    try {
      cookies.reserve(connections_.size());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (const STATDATA& d : connections_) cookies.push_back(d.dwConnection);
    // Kept while the sinks run: one of them may release the last reference to the object.
    AddRef();
    for (DWORD cookie : cookies) {
      IAdviseSink* sink = Find(cookie);
      if (!sink) continue;
      sink->AddRef();
      tell(sink);
      sink->Release();
    }
    Release();
    return S_OK;
  }
  IAdviseSink* Find(DWORD cookie) const {
    for (const STATDATA& d : connections_)
      if (d.dwConnection == cookie) return d.pAdvSink;
    return nullptr;
  }

  std::atomic<ULONG> refs_{1};
  std::vector<STATDATA> connections_;
  DWORD next_ = 1;
};

}  // namespace

HRESULT CreateOleAdviseHolder(IOleAdviseHolder** holder) {
  if (!holder) return E_POINTER;
  *holder = new (std::nothrow) AdviseHolder;
  return *holder ? S_OK : E_OUTOFMEMORY;
}
