// A web page as far as the browser control can tell: a host window, a client site whose container
// is the page's document, page parameters in a property bag, in-place activation into the host
// window, and script that calls the control's methods by name. The document's window records
// every text the control runs as script.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winshim/ocidl.h"

namespace pagehost {

// One <param> of the page's object element; a parameter without a value has none.
struct PageParam {
  std::string name;
  std::optional<std::u16string> value;
};

// The page's property bag. Names compare without regard to case, as the browser's do; every
// name asked for is remembered in order.
class PropertyBag final : public IPropertyBag {
 public:
  static PropertyBag* Create(std::vector<PageParam> params);  // one reference
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

  const std::vector<std::string>& NamesRead() const { return namesRead_; }
  const std::vector<PageParam>& Params() const { return params_; }

 private:
  explicit PropertyBag(std::vector<PageParam> params) : params_(std::move(params)) {}
  ~PropertyBag() = default;
  ULONG refs_ = 1;
  std::vector<PageParam> params_;
  std::vector<std::string> namesRead_;
};

class ClientSite;

class PageHost {
 public:
  // Makes the host window (client area width x height) on the stand-in's window backend; a framed
  // window has a caption and can be closed by the user.
  explicit PageHost(int width = 800, int height = 600, bool framed = false);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Loads the control library by absolute path and takes its exports; false with a reason.
  bool LoadControlLibrary(const std::string& path, std::string* error);
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  HRESULT CanUnloadNow();
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);

  // Creates the control through its class factory and gives it the client site.
  HRESULT CreateControl(REFCLSID clsid);
  // Embeds a control made elsewhere (the page takes a reference of its own).
  HRESULT AttachControl(IUnknown* control);
  // The page's parameters, through IPersistPropertyBag::Load (the bag, when asked for, is kept).
  HRESULT LoadParameters(std::vector<PageParam> params, PropertyBag** bagOut = nullptr);
  // In-place activation into the host window, filling its client area.
  HRESULT Activate();
  // A method called by name, as page script would: GetIDsOfNames, then Invoke with the
  // arguments in order (given first to last; the call reverses them as automation does).
  HRESULT Call(const std::string& name, std::vector<VARIANT> args = {}, VARIANT* result = nullptr);
  // Deactivates, takes the site back and releases the page's reference.
  void ReleaseControl();

  // Dispatches window messages for the time given, or until done answers true (then true). done
  // is asked after every round of messages and, while it is polled, every few milliseconds; a done
  // that only a message can change is not polled, and the page sleeps until a message comes.
  void Pump(int ms);
  bool PumpUntil(const std::function<bool()>& done, int limitMs, bool poll = true);

  IUnknown* Control() const { return control_; }
  HWND HostWindow() const { return host_; }
  HWND ControlWindow() const;
  // The game's window: the first child of the control window, or null while there is none.
  HWND GameWindow() const;
  // Dispatches window messages until the game's window is there (then it, else null after the
  // time given). Commands reach the game only through that window, so a page calls its methods
  // once it exists.
  HWND WaitForGameWindow(int limitMs);
  // The texts the control ran as script in the page, in order.
  std::vector<std::u16string> ScriptTexts() const;

 private:
  HWND host_ = nullptr;
  RECT client_{};
  HMODULE library_ = nullptr;
  DllGetClassObjectProc getClassObject_ = nullptr;
  DllCanUnloadNowProc canUnloadNow_ = nullptr;
  DllRegisterServerProc registerServer_ = nullptr;
  DllRegisterServerProc unregisterServer_ = nullptr;
  ClientSite* site_ = nullptr;
  IUnknown* control_ = nullptr;
};

// Text of a BSTR or a narrow string, for tests and messages.
std::u16string Wide(const std::string& s);
std::string Narrow(const std::u16string& s);

}  // namespace pagehost
