// The browser control as a page meets it: loaded by absolute path, created through its exported
// class factory, given page parameters, activated in the page's window, called by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "COrvandelMarrowbyControl.h"
#include "PageHost.h"
#include "comtest.h"
#include "fakegame_cabinet.h"
#include "support/caselabel.h"
#include "winshim/interfacetable.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using comtest::Counted;
using pagehost::PageHost;
using pagehost::PageParam;
using pagehost::PropertyBag;
using winshim::testing::GdiOp;

// Returns null when QueryInterface refuses; the HRESULT is dropped, so callers check the pointer
// and own one reference on success.
template <class I>
I* Query(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  object->QueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

// An empty payload of the given type; copying such a VARIANT by assignment shares any BSTR or
// interface pointer rather than duplicating it.
VARIANT Arg(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

class Control : public ::testing::Test {
 protected:
  // SetUp fails the test if the library cannot be loaded, the control cannot be made through its
  // class factory, or it answers no IDispatch; that IDispatch is held for the whole test.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(page_.LoadControlLibrary(QV_CONTROL_DLL, &error)) << error;
    ASSERT_EQ(page_.CreateControl(CLSID_OrvandelMarrowbyControl), S_OK);
    dispatch_ = Query<IDispatch>(page_.Control(), IID_IDispatch);
    ASSERT_NE(dispatch_, nullptr);
  }
  // The IDispatch goes first, then the page's reference; pumping lets posted messages and a
  // finishing launcher run out before DllCanUnloadNow is judged.
  void TearDown() override {
    if (dispatch_) dispatch_->Release();
    page_.ReleaseControl();
    // A launcher still leaving the library's code counts a moment longer.
    EXPECT_TRUE(page_.PumpUntil([&] { return page_.CanUnloadNow() == S_OK; }, 5000))
        << "every object, lock and thread of the test is gone";
  }

  // Another control of the class, from the library's class factory (one reference).
  IUnknown* AnotherControl() {
    // The factory reference is dropped once the instance exists; if GetClassObject fails the
    // expectation records it and null is returned.
    IClassFactory* factory = nullptr;
    EXPECT_EQ(page_.GetClassObject(CLSID_OrvandelMarrowbyControl, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
              S_OK);
    IUnknown* control = nullptr;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&control)), S_OK);
      factory->Release();
    }
    return control;
  }

  // The status text the control draws now, through its view object on a recording context.
  std::string DrawnText(RECTL bounds = {0, 0, 200, 100}) {
    // "<no view>" keeps a missing IViewObjectEx apart from an empty status line.
    IViewObjectEx* view = Query<IViewObjectEx>(page_.Control(), IID_IViewObjectEx);
    if (!view) return "<no view>";
    const std::string text = comtest::DrawnText(view, bounds);
    view->Release();
    return text;
  }

  PageHost page_;
  IDispatch* dispatch_ = nullptr;
};

// ---- the dispatch table ----

TEST_F(Control, NamesResolveIgnoringCase) {
  // Names spelled as a page might, with the DISPIDs of the control's table; "xml" (0) appears in
  // two spellings.
  const struct {
    const char16_t* name;
    DISPID id;
  } cases[] = {{u"gamemenu", 2}, {u"xml", 0},        {u"XML", 0},          {u"GAMECONTINUE", 1},
               {u"MuteOn", 3},   {u"muteoff", 4},    {u"PauseOn", 5},      {u"pauseoff", 6},
               {u"GameStart", 7}, {u"restartgame", 8}, {u"SessionStart", 9}, {u"LoadGame", 10},
               {u"customreturn", 11}};
  for (const auto& c : cases) {
    std::u16string name = c.name;
    LPOLESTR names[] = {name.data()};
    // Seeded with -99 so an unwritten result would show.
    DISPID id = -99;
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, c.id) << pagehost::Narrow(name);
  }
}

TEST_F(Control, AnUnknownNameEndsTheLookupAfterTheNamesBeforeIt) {
  std::u16string a = u"MuteOn", b = u"Unknown", c = u"PauseOn";
  LPOLESTR names[] = {a.data(), b.data(), c.data()};
  DISPID ids[3] = {-99, -99, -99};
  // Names are looked up in array order: MuteOn resolves to 3, then Unknown fails and the lookup
  // stops.
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[2], -99) << "names after the unknown one are not looked at";
}

TEST_F(Control, InvokeChecksInItsOrder) {
  Counted object;
  // One VARIANT per kind of argument; Counted lets the test see any reference the control keeps
  // from a VT_UNKNOWN argument.
  VARIANT i4 = Arg(VT_I4), r8 = Arg(VT_R8), boolean = Arg(VT_BOOL), text = Arg(VT_BSTR), unk = Arg(VT_UNKNOWN);
  i4.lVal = 12;
  r8.dblVal = 2.5;
  boolean.boolVal = VARIANT_TRUE;
  text.bstrVal = SysAllocString(u"<xml/>");
  unk.punkVal = &object;

  // noParams passes a null DISPPARAMS; argErrorZero means Invoke writes 0, the index of the bad
  // argument, into puArgErr instead of leaving the seed 7.
  struct Case {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;
    bool noParams;
    HRESULT hr;
    bool argErrorZero;
  };
  // The table fixes the order of checks: a missing parameter block is refused first and more than
  // one argument next, both before the member is looked up (member 99 gets the same codes); only
  // then does the id and its argument count matter.
  const Case cases[] = {
      {"no parameter block", 2, {}, true, DISP_E_BADVARTYPE, false},
      {"no parameter block, unknown member", 99, {}, true, DISP_E_BADVARTYPE, false},
      {"two arguments", 1, {text, text}, false, DISP_E_BADPARAMCOUNT, false},
      {"two arguments, unknown member", 99, {i4, i4}, false, DISP_E_BADPARAMCOUNT, false},
      {"GameContinue, integer", 1, {i4}, false, S_OK, false},
      {"GameContinue, real", 1, {r8}, false, S_OK, false},
      {"GameContinue, boolean", 1, {boolean}, false, S_OK, false},
      {"GameContinue, text", 1, {text}, false, S_OK, false},
      {"GameContinue, object", 1, {unk}, false, DISP_E_TYPEMISMATCH, true},
      {"CustomReturn, object", 11, {unk}, false, DISP_E_TYPEMISMATCH, true},
      {"GameContinue, nothing", 1, {}, false, DISP_E_BADPARAMCOUNT, false},
      {"CustomReturn, text", 11, {text}, false, S_OK, false},
      {"CustomReturn, nothing", 11, {}, false, DISP_E_BADPARAMCOUNT, false},
      {"GameMenu, one argument", 2, {i4}, false, DISP_E_BADPARAMCOUNT, false},
      {"SessionStart", 9, {}, false, S_OK, false},
      {"LoadGame", 10, {}, false, S_OK, false},
      {"past the table", 12, {}, false, DISP_E_MEMBERNOTFOUND, false},
      {"the parameter name", 0, {}, false, DISP_E_MEMBERNOTFOUND, false},
      {"negative", -1, {}, false, DISP_E_MEMBERNOTFOUND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DISPPARAMS wants a non-const array, so each round copies the case's arguments; the copies
    // share the BSTR, which is freed once at the end through text.
    std::vector<VARIANT> args = c.args;
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    // Seeded with the integer 42 to see whether Invoke emptied the result.
    VARIANT result = Arg(VT_I4);
    result.lVal = 42;
    UINT argError = 7;
    EXCEPINFO exception{};
    HRESULT hr = dispatch_->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                   c.noParams ? nullptr : &params, &result, &exception, &argError);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(argError, c.argErrorZero ? 0u : 7u);
    // The result is emptied whenever a parameter block with at most one argument arrives, even for
    // ids with no member, so emptying comes after the count check and before lookup; for "past the
    // table", 0 arguments with a block, the result is VT_EMPTY alongside DISP_E_MEMBERNOTFOUND.
    const bool resultReached = !c.noParams && args.size() <= 1;
    EXPECT_EQ(result.vt, resultReached ? VT_EMPTY : VT_I4) << "the result is emptied once the count is checked";
    EXPECT_EQ(object.refs, 1u) << "a failed conversion keeps no reference";
    EXPECT_EQ(pagehost::Narrow(std::u16string(text.bstrVal)), "<xml/>") << "arguments are not changed";
  }
  VariantClear(&text);
}

// A game window inside the control window: records the commands it is posted.
std::vector<WPARAM> gCommands;
// Kept global because a window procedure has no place for test state; only WM_USER is recorded,
// its wParam being the command.
LRESULT CALLBACK GameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) gCommands.push_back(wParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Control, MethodsPostTheirCommandToTheGameWindow) {
  ASSERT_EQ(page_.Activate(), S_OK);
  // Before the game window exists the commands go nowhere.
  EXPECT_EQ(page_.Call("GameMenu"), S_OK);

  WNDCLASSA wc{};
  wc.lpfnWndProc = GameProc;
  wc.lpszClassName = "ControlTestGame";
  RegisterClassA(&wc);
  // The game window is a child of the control's window; that is where the control looks to post
  // its commands.
  HWND game = CreateWindowExA(0, "ControlTestGame", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, page_.ControlWindow(),
                              nullptr, nullptr, nullptr);
  ASSERT_NE(game, nullptr);
  // Cleared once the window exists, so only commands sent to it count; the global keeps entries
  // between tests otherwise.
  gCommands.clear();
  // Each method with the wParam it posts; LoadGame's 0 means it posts nothing, so it adds no
  // expected entry.
  const struct {
    const char* method;
    int code;
  } cases[] = {{"GameMenu", 1},    {"MuteOn", 2},      {"MuteOff", 3},      {"PauseOn", 4},
               {"PauseOff", 5},    {"GameContinue", 6}, {"GameStart", 7},    {"RestartGame", 8},
               {"SessionStart", 9}, {"LoadGame", 0},    {"CustomReturn", 10}};
  std::vector<WPARAM> expected;
  for (const auto& c : cases) {
    std::vector<VARIANT> args;
    // GameContinue and CustomReturn take exactly one argument, as Invoke refuses zero, so each
    // gets an empty one.
    if (std::string(c.method) == "GameContinue" || std::string(c.method) == "CustomReturn") args.push_back(Arg(VT_EMPTY));
    EXPECT_EQ(page_.Call(c.method, args), S_OK) << c.method;
    if (c.code) expected.push_back(static_cast<WPARAM>(c.code));
  }
  // Commands are posted, so they arrive only while the page pumps; waits up to 5000 ms for the
  // expected count, then checks order as well.
  page_.PumpUntil([&] { return gCommands.size() >= expected.size(); }, 5000);
  EXPECT_EQ(gCommands, expected);
  DestroyWindow(game);
}

// ---- page parameters ----

// The parameters as the control would save them again.
std::vector<PageParam> Saved(IUnknown* control) {
  // fClearDirty FALSE leaves the control's dirty state alone and fSaveAllProperties TRUE writes
  // every property, null ones included, into an empty bag.
  IPersistPropertyBag* persist = Query<IPersistPropertyBag>(control, IID_IPersistPropertyBag);
  PropertyBag* bag = PropertyBag::Create({});
  persist->Save(bag, FALSE, TRUE);
  persist->Release();
  std::vector<PageParam> params = bag->Params();
  bag->Release();
  return params;
}

// One "name=value " per property with a trailing space, null as "(null)", skipping the extent pair
// so tests compare only page parameters.
std::string Describe(const std::vector<PageParam>& params) {
  std::string out;
  for (const auto& p : params) {
    if (p.name == "_cx" || p.name == "_cy") continue;
    out += p.name + "=" + (p.value ? pagehost::Narrow(*p.value) : std::string("(null)")) + " ";
  }
  return out;
}

TEST_F(Control, ParametersAreAskedForInTheirOrder) {
  PropertyBag* bag = nullptr;
  // Even with no parameters the control asks for each name; the bag records the requests in order.
  ASSERT_EQ(page_.LoadParameters({}, &bag), S_OK);
  // The asking order differs from the save order, where MSN comes third, so both lists are checked
  // on their own.
  EXPECT_EQ(bag->NamesRead(),
            (std::vector<std::string>{"DownloadUrl", "Options", "AnonymousScores", "HideLogos", "MSN", "GameData"}));
  bag->Release();
}

TEST_F(Control, OnlyTheGivenParametersAreSet) {
  // Given in lowercase yet it reaches DownloadUrl, so the names are matched ignoring case;
  // everything not given stays null.
  ASSERT_EQ(page_.LoadParameters({{"downloadurl", u"https://example.org/game"}}), S_OK);
  EXPECT_EQ(Describe(Saved(page_.Control())),
            "DownloadUrl=https://example.org/game Options=(null) MSN=(null) AnonymousScores=(null) HideLogos=(null) "
            "GameData=(null) ");
}

TEST_F(Control, ASecondLoadKeepsWhatItLacks) {
  ASSERT_EQ(page_.LoadParameters({{"DownloadUrl", u"u1"}, {"Options", u"o1"}, {"MSN", u"m1"},
                                  {"AnonymousScores", u"a1"}, {"HideLogos", u"h1"}, {"GameData", u"g1"}}),
            S_OK);
  // The second load names Options and gives MSN an explicit null, so both change; the four names
  // it lacks keep their first values.
  ASSERT_EQ(page_.LoadParameters({{"Options", u"o2"}, {"MSN", std::nullopt}}), S_OK);
  EXPECT_EQ(Describe(Saved(page_.Control())),
            "DownloadUrl=u1 Options=o2 MSN=(null) AnonymousScores=a1 HideLogos=h1 GameData=g1 ");
}

TEST_F(Control, SavesTheExtentFirst) {
  std::vector<PageParam> saved = Saved(page_.Control());
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved[0].name, "_cx");
  EXPECT_EQ(saved[1].name, "_cy");
}

// ---- stream and storage persistence ----

// Every property as the control saves it, the extent first, strings in full ("(null)" for null).
std::vector<std::string> Everything(IUnknown* control) {
  std::vector<std::string> out;
  for (const PageParam& p : Saved(control)) {
    std::string value = "(null)";
    if (p.value) {
      value = "\"";
      for (char16_t c : *p.value) value += std::to_string(static_cast<unsigned>(c)) + ",";
      value += "\"";
    }
    out.push_back(p.name + "=" + value);
  }
  return out;
}

// The bytes of a stream from its start.
std::string StreamBytes(IStream* stream) {
  // Rewinds first, since Save leaves the position at the end.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buf[256];
  for (ULONG n = 0; SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0;) out.append(buf, n);
  return out;
}

// Rewound so Load reads from the first byte; null on failure, which callers assert on.
IStream* StreamOf(const std::string& bytes) {
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

class Persistence : public Control {
 protected:
  // A second control of the class, given a stale value that loading must replace.
  IUnknown* NewControl() {
    // The stale MSN and Options values mean a round trip proves Load overwrites them, with null
    // and with empty text alike.
    IUnknown* control = AnotherControl();
    if (control) {
      IPersistPropertyBag* bag = Query<IPersistPropertyBag>(control, IID_IPersistPropertyBag);
      PropertyBag* stale = PropertyBag::Create({{"MSN", u"stale"}, {"Options", u"stale"}});
      bag->Load(stale, nullptr);
      stale->Release();
      bag->Release();
    }
    return control;
  }
  // This control with empty, null and wide values and an extent of its own.
  void GiveValues() {
    // The euro sign is the non-ASCII character, Options is empty and MSN null; AnonymousScores and
    // HideLogos are never given and stay null.
    ASSERT_EQ(page_.LoadParameters({{"DownloadUrl", u"https://example.org/\u20AC"},
                                    {"Options", u""},
                                    {"MSN", std::nullopt},
                                    {"GameData", u"-x"}}),
              S_OK);
    // An extent of 1234 by 567 that a fresh control would not have.
    IOleObject* ole = Query<IOleObject>(page_.Control(), IID_IOleObject);
    SIZEL extent{1234, 567};
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
    ole->Release();
  }
  std::string SavedBytes() {
    IPersistStreamInit* persist = Query<IPersistStreamInit>(page_.Control(), IID_IPersistStreamInit);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
    persist->Release();
    const std::string bytes = StreamBytes(stream);
    stream->Release();
    return bytes;
  }
};

TEST_F(Persistence, StreamAndStorageCarryThePropertyMapInOrder) {
  GiveValues();
  const std::vector<std::string> expected = Everything(page_.Control());
  // The extent is saved as decimal text: 1234 gives the code units 49,50,51,52 and 567 gives
  // 53,54,55; 8364 is the euro sign.
  ASSERT_EQ(expected, (std::vector<std::string>{"_cx=\"49,50,51,52,\"", "_cy=\"53,54,55,\"",
                                                "DownloadUrl=\"104,116,116,112,115,58,47,47,101,120,97,109,112,108,101,"
                                                "46,111,114,103,47,8364,\"",
                                                "Options=\"\"", "MSN=(null)", "AnonymousScores=(null)",
                                                "HideLogos=(null)", "GameData=\"45,120,\""}));

  // Through a stream; its size is what GetSizeMax announced.
  IPersistStreamInit* from = Query<IPersistStreamInit>(page_.Control(), IID_IPersistStreamInit);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(from->Save(stream, TRUE), S_OK);
  // Asked after Save, GetSizeMax must equal the byte count that was written.
  ULONGLONG announced = 0;
  EXPECT_EQ(from->GetSizeMax(&announced), S_OK);
  from->Release();
  const std::string bytes = StreamBytes(stream);
  EXPECT_EQ(announced, bytes.size());
  EXPECT_EQ(bytes.substr(0, 4), "QVPM");
  IUnknown* copy = NewControl();
  IPersistStreamInit* to = Query<IPersistStreamInit>(copy, IID_IPersistStreamInit);
  LARGE_INTEGER zero{};
  // Rewound because Save left the position at the end.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(to->Load(stream), S_OK);
  to->Release();
  stream->Release();
  EXPECT_EQ(Everything(copy), expected);
  copy->Release();

  // Through a storage, as its "Contents" stream.
  IPersistStorage* fromStorage = Query<IPersistStorage>(page_.Control(), IID_IPersistStorage);
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage), S_OK);
  // Save with fSameAsLoad FALSE, then SaveCompleted with no new storage, the order IPersistStorage
  // expects.
  ASSERT_EQ(fromStorage->Save(storage, FALSE), S_OK);
  EXPECT_EQ(fromStorage->SaveCompleted(nullptr), S_OK);
  fromStorage->Release();
  IStream* contents = nullptr;
  ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ, 0, &contents), S_OK);
  // The storage's Contents stream holds exactly the bytes of the stream save.
  EXPECT_EQ(StreamBytes(contents), bytes);
  contents->Release();
  copy = NewControl();
  IPersistStorage* toStorage = Query<IPersistStorage>(copy, IID_IPersistStorage);
  EXPECT_EQ(toStorage->Load(storage), S_OK);
  toStorage->Release();
  EXPECT_EQ(Everything(copy), expected);
  copy->Release();
  storage->Release();
}

TEST_F(Persistence, ADefaultControlRoundTripsWithEveryStringNull) {
  // A control never given values: every string null, only the extent set.
  const std::vector<std::string> expected = Everything(page_.Control());
  IStream* stream = StreamOf(SavedBytes());
  IUnknown* copy = NewControl();
  IPersistStreamInit* to = Query<IPersistStreamInit>(copy, IID_IPersistStreamInit);
  EXPECT_EQ(to->Load(stream), S_OK);
  to->Release();
  stream->Release();
  EXPECT_EQ(Everything(copy), expected);
  copy->Release();
}

TEST_F(Persistence, ForeignOrTruncatedDataIsRefusedAndChangesNothing) {
  GiveValues();
  const std::string good = SavedBytes();
  // Over 40 bytes, so every patched offset below, up to 36 + 4, lies inside the data.
  ASSERT_GT(good.size(), 40u);
  // A copy of the good bytes with some overwritten at the offset; the length stays unchanged.
  auto with = [&good](size_t at, std::string bytes) { return std::string(good).replace(at, bytes.size(), bytes); };
  // The header: signature 0-3, version 4-5, count 6-7, class 8-23, payload size 24-27; the extent
  // follows, then the first string's length at 36.
  const struct {
    const char* what;
    std::string bytes;
    HRESULT hr;
  } cases[] = {
      {"nothing", "", STG_E_READFAULT},
      {"half a header", good.substr(0, 14), STG_E_READFAULT},
      {"the header alone", good.substr(0, 28), STG_E_READFAULT},
      {"one byte short", good.substr(0, good.size() - 1), STG_E_READFAULT},
      {"another signature", with(0, "XVPM"), E_FAIL},
      {"another version", with(4, std::string("\x02\x00", 2)), E_FAIL},
      {"another property count", with(6, std::string("\x07\x00", 2)), E_FAIL},
      {"another class", with(8, "\x09"), E_FAIL},
      {"a payload too large to be ours", with(24, "\xFF\xFF\xFF\xFF"), E_FAIL},
      {"a string longer than the payload", with(36, std::string("\xFE\xFF\xFF\x7F", 4)), E_FAIL},
      {"bytes left over", with(24, std::string(1, static_cast<char>(good[24] + 2))) + "zz", E_FAIL},
  };
  const std::vector<std::string> before = Everything(page_.Control());
  IPersistStreamInit* persist = Query<IPersistStreamInit>(page_.Control(), IID_IPersistStreamInit);
  // Data short at any point, even the exact header, is a read fault; complete data with a wrong
  // header field or size is E_FAIL. For "bytes left over" the payload size at 24 grows by 2 and
  // two bytes are appended, so the sizes agree but two bytes remain after the last property.
  for (const auto& c : cases) {
    IStream* stream = StreamOf(c.bytes);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(persist->Load(stream), c.hr) << c.what;
    stream->Release();
    // Comparing with the state before each case shows a refused Load applied nothing, not even
    // part of the data.
    EXPECT_EQ(Everything(page_.Control()), before) << c.what;
  }
  persist->Release();

  IPersistStorage* storage = Query<IPersistStorage>(page_.Control(), IID_IPersistStorage);
  IStorage* empty = nullptr;
  // A fresh storage with no Contents stream, which Load reports as missing.
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE, 0, &empty), S_OK);
  EXPECT_EQ(storage->Load(empty), STG_E_FILENOTFOUND);
  empty->Release();
  storage->Release();
  EXPECT_EQ(Everything(page_.Control()), before);
}

// ---- advise connections ----

// What a container's site and sinks were told, in order: "SaveObject", "a OnSave", ...
using Told = std::vector<std::string>;

// A container's advise sink: counts its references and notes what it is told.
class Sink final : public IAdviseSink {
 public:
  // refs starts at 1 for the test's own reference and reaching zero deletes nothing, since sinks
  // live in the fixture; the count shows who keeps one.
  Sink(std::string name, Told* told) : name_(std::move(name)), told_(told) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IAdviseSink, this}}, riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override { Note("OnDataChange"); }
  void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override { Note("OnViewChange"); }
  void STDMETHODCALLTYPE OnRename(IMoniker*) override { Note("OnRename"); }
  // The note comes before the hook, so a hook that disconnects or releases still leaves its own
  // note in order.
  void STDMETHODCALLTYPE OnSave() override {
    Note("OnSave");
    if (onSave) onSave();
  }
  void STDMETHODCALLTYPE OnClose() override {
    Note("OnClose");
    if (onClose) onClose();
  }

  ULONG refs = 1;
  // Hooks run inside a notification, letting a test disconnect sinks or drop the control while it
  // is still notifying.
  std::function<void()> onSave, onClose;

 private:
  void Note(const char* what) { told_->push_back(name_ + " " + what); }
  std::string name_;
  Told* told_;
};

// The container's client site, which notes when it is asked to save the control.
class SavingSite final : public IOleClientSite {
 public:
  explicit SavingSite(Told* told) : told_(told) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IOleClientSite, this}}, riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Records the request only; the control is not actually saved anywhere.
  HRESULT STDMETHODCALLTYPE SaveObject() override {
    told_->push_back("SaveObject");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  ULONG refs = 1;

 private:
  Told* told_;
};

// Ways a control comes to need saving, or not.
void MakeNew(IUnknown* control) {
  // InitNew leaves the control dirty, as the close cases show by saving.
  IPersistStreamInit* persist = Query<IPersistStreamInit>(control, IID_IPersistStreamInit);
  EXPECT_EQ(persist->InitNew(), S_OK);
  persist->Release();
}
// A new extent of 100 by 200 makes the control dirty as well.
void GiveExtent(IUnknown* control) {
  IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
  SIZEL extent{100, 200};
  EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  ole->Release();
}
// clearDirty decides whether the control is still dirty after this save.
void SaveToStream(IUnknown* control, BOOL clearDirty) {
  IPersistStreamInit* persist = Query<IPersistStreamInit>(control, IID_IPersistStreamInit);
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(persist->Save(stream, clearDirty), S_OK);
  stream->Release();
  persist->Release();
}

// The page's control in a container whose site saves it and whose sinks a and b it may connect.
class Advising : public Control {
 protected:
  // The client site is set before every test so Close can ask it to save.
  void SetUp() override {
    Control::SetUp();
    ole_ = Query<IOleObject>(page_.Control(), IID_IOleObject);
    ASSERT_NE(ole_, nullptr);
    ASSERT_EQ(ole_->SetClientSite(&site_), S_OK);
  }
  // Control::TearDown releases the page's control; counts back at 1 afterwards prove it let go of
  // every sink and the site.
  void TearDown() override {
    if (ole_) ole_->Release();
    Control::TearDown();
    // The control is gone, and every reference it took to the container's objects with it.
    EXPECT_EQ(a_.refs, 1u);
    EXPECT_EQ(b_.refs, 1u);
    EXPECT_EQ(site_.refs, 1u);
  }
  // Returns the cookie, or 0 when Advise refuses.
  DWORD Connect(Sink& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(ole_->Advise(&sink, &cookie), S_OK);
    return cookie;
  }

  // Declared before the site and sinks, which are built with its address, since members are
  // constructed in declaration order.
  Told told_;
  SavingSite site_{&told_};
  Sink a_{"a", &told_};
  Sink b_{"b", &told_};
  IOleObject* ole_ = nullptr;
};

struct CloseCase {
  const char* label;
  void (*prepare)(IUnknown* control);
  DWORD option;
  // Without a save the sinks hear only OnClose, and the site is not asked.
  bool saved;  // else the sinks are told of the close only
};

// OLECLOSE_PROMPTSAVE saves a dirty control without prompting; loading page parameters alone
// leaves it clean; the comma operator runs MakeNew before the save.
const CloseCase kCloseCases[] = {
    {"made new, saved if dirty", MakeNew, OLECLOSE_SAVEIFDIRTY, true},
    {"made new, not saved", MakeNew, OLECLOSE_NOSAVE, false},
    {"given another extent, asked to prompt", GiveExtent, OLECLOSE_PROMPTSAVE, true},
    {"only given page parameters", [](IUnknown*) {}, OLECLOSE_SAVEIFDIRTY, false},
    {"saved since", [](IUnknown* c) { MakeNew(c), SaveToStream(c, TRUE); }, OLECLOSE_SAVEIFDIRTY, false},
    {"saved since, still dirty", [](IUnknown* c) { MakeNew(c), SaveToStream(c, FALSE); }, OLECLOSE_SAVEIFDIRTY,
     true},
};

class Closing : public Advising, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, TellsTheSiteAndEverySinkInTurn) {
  // Parameters are loaded before prepare, so in the "only given page parameters" case the load
  // alone leaves nothing to save.
  ASSERT_EQ(page_.LoadParameters({{"DownloadUrl", u"u"}}), S_OK);
  GetParam().prepare(page_.Control());
  const DWORD a = Connect(a_);
  const DWORD b = Connect(b_);
  ASSERT_EQ(ole_->Close(GetParam().option), S_OK);
  // The site's SaveObject comes first, then OnSave to each sink in connection order, then OnClose
  // to each.
  EXPECT_EQ(told_, GetParam().saved ? (Told{"SaveObject", "a OnSave", "b OnSave", "a OnClose", "b OnClose"})
                                    : (Told{"a OnClose", "b OnClose"}));
  EXPECT_EQ(ole_->Unadvise(a), S_OK);
  EXPECT_EQ(ole_->Unadvise(b), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Control, Closing, ::testing::ValuesIn(kCloseCases), testsupport::CaseLabel());

TEST_F(Advising, AnUnadvisedSinkIsToldNothingAndBadConnectionsAreRefused) {
  // No connection exists yet, so any cookie is refused.
  EXPECT_EQ(ole_->Unadvise(1), OLE_E_NOCONNECTION) << "before any connection";
  const DWORD a = Connect(a_);
  const DWORD b = Connect(b_);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a_.refs, 2u) << "the connection holds the sink";
  ASSERT_EQ(ole_->Unadvise(a), S_OK);
  EXPECT_EQ(a_.refs, 1u);
  // Zero, the cookie just removed and one never handed out are all refused.
  for (DWORD bad : {DWORD{0}, a, b + 1000}) EXPECT_EQ(ole_->Unadvise(bad), OLE_E_NOCONNECTION) << bad;
  MakeNew(page_.Control());
  ASSERT_EQ(ole_->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
  // The unadvised sink a hears nothing of the save or the close.
  EXPECT_EQ(told_, (Told{"SaveObject", "b OnSave", "b OnClose"}));
  const DWORD again = Connect(a_);
  // Cookies are not reused after a connection ends.
  EXPECT_NE(again, a) << "a new connection has a number of its own";
  EXPECT_EQ(ole_->Unadvise(again), S_OK);
  EXPECT_EQ(ole_->Unadvise(b), S_OK);
}

TEST_F(Advising, NullArgumentsAreRefused) {
  DWORD cookie = 77;
  // Seeded with 77 so the test sees a refused Advise write 0.
  EXPECT_EQ(ole_->Advise(nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(ole_->Advise(&a_, nullptr), E_POINTER);
  EXPECT_EQ(a_.refs, 1u) << "no connection was made";
  EXPECT_EQ(ole_->EnumAdvise(nullptr), E_POINTER);
  // With no sink connected and NOSAVE, the site is not asked and nobody is told.
  ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_TRUE(told_.empty());
}

TEST_F(Advising, EnumerationListsTheLiveConnections) {
  IEnumSTATDATA* none = nullptr;
  ASSERT_EQ(ole_->EnumAdvise(&none), S_OK);
  STATDATA d[3]{};
  ULONG n = 99;
  // An empty enumeration answers S_FALSE with a count of 0 in place of the seed 99.
  EXPECT_EQ(none->Next(1, d, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  none->Release();

  // Connecting a and b, dropping a's first connection and connecting a again makes the live order
  // b then a, so the listing follows connection order, not sink.
  const DWORD first = Connect(a_);
  const DWORD b = Connect(b_);
  ASSERT_EQ(ole_->Unadvise(first), S_OK);
  const DWORD a = Connect(a_);
  IEnumSTATDATA* e = nullptr;
  ASSERT_EQ(ole_->EnumAdvise(&e), S_OK);
  // Asking for three when two exist gives S_FALSE and a count of 2.
  ASSERT_EQ(e->Next(3, d, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(d[0].dwConnection, b);
  EXPECT_EQ(d[0].pAdvSink, &b_);
  EXPECT_EQ(d[1].dwConnection, a);
  EXPECT_EQ(d[1].pAdvSink, &a_);
  EXPECT_EQ(b_.refs, 4u) << "the test's, the connection's, the enumeration's and the one handed out";
  // Each returned STATDATA carries a sink reference that the caller releases.
  d[0].pAdvSink->Release();
  d[1].pAdvSink->Release();

  // The enumeration is of the connections when it was asked for.
  ASSERT_EQ(ole_->Unadvise(b), S_OK);
  // b was just unadvised, yet Reset still yields it: the enumeration holds a snapshot of the
  // connections.
  EXPECT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, d, nullptr), S_OK);
  EXPECT_EQ(d[0].pAdvSink, &b_);
  d[0].pAdvSink->Release();
  EXPECT_EQ(e->Skip(1), S_OK);
  // One entry read and one skipped leave none.
  EXPECT_EQ(e->Next(1, d, nullptr), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  // Skipping three of two entries gives S_FALSE.
  EXPECT_EQ(e->Skip(3), S_FALSE);

  // A copy goes on from where the enumeration is.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  IEnumSTATDATA* copy = nullptr;
  // The clone starts where the original stood after Skip(1), at a's entry.
  ASSERT_EQ(e->Clone(&copy), S_OK);
  ASSERT_EQ(copy->Next(1, d, &n), S_OK);
  EXPECT_EQ(d[0].dwConnection, a);
  d[0].pAdvSink->Release();

  // Asking for more than one item with no place for the count is refused, as IEnumXXXX requires.
  EXPECT_EQ(e->Next(2, d, nullptr), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, nullptr, &n), E_POINTER);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  copy->Release();
  e->Release();
  EXPECT_EQ(b_.refs, 1u) << "the enumerations let go of a sink no longer connected";
  // The test's reference plus the live connection.
  EXPECT_EQ(a_.refs, 2u);

  // A new enumeration sees only the connection still live.
  IEnumSTATDATA* now = nullptr;
  ASSERT_EQ(ole_->EnumAdvise(&now), S_OK);
  ASSERT_EQ(now->Next(3, d, &n), S_FALSE);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(d[0].pAdvSink, &a_);
  d[0].pAdvSink->Release();
  now->Release();
  EXPECT_EQ(ole_->Unadvise(a), S_OK);
}

TEST_F(Advising, SinksMayLetGoWhileTheyAreTold) {
  // A disconnects both itself and b when told of the close: b, gone before its turn, hears nothing.
  const DWORD a = Connect(a_);
  const DWORD b = Connect(b_);
  // The hook runs while the control walks its sinks, removing b before its turn.
  a_.onClose = [&] {
    EXPECT_EQ(ole_->Unadvise(a), S_OK);
    EXPECT_EQ(ole_->Unadvise(b), S_OK);
  };
  ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(told_, (Told{"a OnClose"}));
  // Both unadvises released their connection's reference, back to the test's own.
  EXPECT_EQ(a_.refs, 1u);
  EXPECT_EQ(b_.refs, 1u);
}

TEST_F(Advising, AContainerMayReleaseTheControlWhileItCloses) {
  // A second control, so dropping it mid-close leaves the page's control untouched.
  IUnknown* other = AnotherControl();
  ASSERT_NE(other, nullptr);
  IOleObject* ole = Query<IOleObject>(other, IID_IOleObject);
  // The IUnknown from AnotherControl is released, leaving ole as the test's only reference.
  other->Release();
  // The site is now held by both controls.
  ASSERT_EQ(ole->SetClientSite(&site_), S_OK);
  MakeNew(other);
  Sink c("c", &told_);
  DWORD cookie = 0;
  ASSERT_EQ(ole->Advise(&c, &cookie), S_OK);
  // The container's only reference goes when it hears of the save; the close goes on.
  c.onSave = [&ole] {
    ole->Release();
    ole = nullptr;
  };
  EXPECT_EQ(ole->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
  EXPECT_EQ(ole, nullptr);
  EXPECT_EQ(told_, (Told{"SaveObject", "c OnSave", "c OnClose"}));
  EXPECT_EQ(c.refs, 1u) << "the control let go of its sink as it went";
  EXPECT_EQ(site_.refs, 2u) << "and of this site, which the page's control still holds";
}

TEST_F(Control, ClassInfoComesFromTheTypeTable) {
  IProvideClassInfo* provider = Query<IProvideClassInfo>(page_.Control(), IID_IProvideClassInfo);
  ASSERT_NE(provider, nullptr);
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(provider->GetClassInfo(&coclass), S_OK);
  provider->Release();
  // Each type info must carry its GUID and kind, one implemented type only for the coclass, major
  // version 1, locale 0x409 (US English), and its name and doc string from GetDocumentation on
  // MEMBERID_NIL.
  auto check = [](ITypeInfo* info, const GUID& guid, TYPEKIND kind, const char16_t* name, const char16_t* doc) {
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, guid));
    EXPECT_EQ(attr->typekind, kind);
    EXPECT_EQ(attr->cImplTypes, kind == TKIND_COCLASS ? 1 : 0);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->lcid, 0x409u);
    info->ReleaseTypeAttr(attr);
    BSTR n = nullptr, d = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &n, &d, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(n, SysStringLen(n)), name);
    EXPECT_EQ(std::u16string(d, SysStringLen(d)), doc);
    SysFreeString(n);
    SysFreeString(d);
  };
  check(coclass, CLSID_OrvandelMarrowbyControl, TKIND_COCLASS, u"OrvandelMarrowbyControl",
        u"OrvandelMarrowbyControl Class");
  HREFTYPE ref = 0;
  // Index 0 is the only implemented type and carries the default flag; index 1 does not exist.
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  int flags = 0;
  EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  EXPECT_EQ(coclass->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);
  ITypeInfo* itf = nullptr;
  // The dispinterface is reached through the coclass's reference to it.
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, &itf), S_OK);
  check(itf, IID_IOrvandelMarrowbyControl, TKIND_DISPATCH, u"IOrvandelMarrowbyControl",
        u"IOrvandelMarrowbyControl Interface");
  EXPECT_EQ(itf->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
  itf->Release();
  coclass->Release();
}

// ---- identity, safety, error information ----

TEST_F(Control, AnswersEveryInterfaceOfItsMapWithOneIdentity) {
  const IID known[] = {IID_IOrvandelMarrowbyControl, IID_IDispatch, IID_IPersistStreamInit, IID_IOleControl,
                       IID_IOleObject, IID_IOleInPlaceActiveObject, IID_IViewObjectEx, IID_IViewObject2,
                       IID_IViewObject, IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject, IID_IOleWindow,
                       IID_IPersistStorage, IID_ISpecifyPropertyPages, IID_IQuickActivate, IID_IDataObject,
                       IID_IProvideClassInfo2, IID_IProvideClassInfo, IID_IPersistPropertyBag, IID_IPersist,
                       IID_IObjectSafety, IID_ISupportErrorInfo};
  IUnknown* identity = Query<IUnknown>(page_.Control(), IID_IUnknown);
  ASSERT_NE(identity, nullptr);
  for (const IID& iid : known) {
    IUnknown* itf = Query<IUnknown>(page_.Control(), iid);
    ASSERT_NE(itf, nullptr);
    IUnknown* back = Query<IUnknown>(itf, IID_IUnknown);
    // COM identity: asking any interface for IUnknown must give the same pointer as asking the
    // object.
    EXPECT_EQ(back, identity);
    back->Release();
    itf->Release();
  }
  identity->Release();
  for (const IID& iid : {IID_IClassFactory, IID_IHTMLDocument2, IID_IOleClientSite}) {
    // Seeded non-null so each refusal must write null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(page_.Control()->QueryInterface(iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(Control, ClaimsSafetyForEveryInterface) {
  IObjectSafety* safety = Query<IObjectSafety>(page_.Control(), IID_IObjectSafety);
  ASSERT_NE(safety, nullptr);
  const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  // IClassFactory, which the control refuses through QueryInterface, still gets both flags, so the
  // answer does not depend on the IID.
  for (const IID& iid : {IID_IDispatch, IID_IPersistPropertyBag, IID_IClassFactory}) {
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, both);
    EXPECT_EQ(enabled, both);
    // Any mask is accepted, and nothing is stored.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(iid, 0xFFFFFFFFu, 0), S_OK);
  }
  DWORD supported = 0, enabled = 0;
  safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
  EXPECT_EQ(enabled, both) << "nothing is stored";
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
  safety->Release();

  ISupportErrorInfo* errors = Query<ISupportErrorInfo>(page_.Control(), IID_ISupportErrorInfo);
  ASSERT_NE(errors, nullptr);
  // Only the control's own interface reports error information.
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IOrvandelMarrowbyControl), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  errors->Release();
}

TEST_F(Control, MiscStatusAndClass) {
  IOleObject* ole = Query<IOleObject>(page_.Control(), IID_IOleObject);
  DWORD status = 0;
  EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  // The same value the server writes under MiscStatus\1 when it registers.
  EXPECT_EQ(status, 131473u);
  CLSID clsid{};
  EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_OrvandelMarrowbyControl));
  ole->Release();
}

// ---- drawing and the launcher ----

TEST_F(Control, DrawsTheStatusCentredOnItsBounds) {
  IViewObjectEx* view = Query<IViewObjectEx>(page_.Control(), IID_IViewObjectEx);
  HDC dc = CreateCompatibleDC(nullptr);
  winshim::testing::TakeGdiOps();
  // x = (-11 + 20) / 2 = 9 / 2 = 4 and y = (-7 + 4) / 2 = -3 / 2 = -1.
  RECTL bounds{-11, -7, 20, 4};  // centre (4.5, -1.5): division truncates toward zero
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
  view->Release();
  std::vector<GdiOp> ops = winshim::testing::TakeGdiOps();
  // Clip to the bounds, a frame rectangle over them, the centred text, then clip removal.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, GdiOp::Kind::Clip);
  EXPECT_TRUE(ops[0].clipped);
  EXPECT_EQ(ops[0].clip.left, -11);
  EXPECT_EQ(ops[0].clip.bottom, 4);
  EXPECT_EQ(ops[1].kind, GdiOp::Kind::Rectangle);
  EXPECT_EQ(ops[1].rect.left, -11);
  EXPECT_EQ(ops[1].rect.top, -7);
  EXPECT_EQ(ops[1].rect.right, 20);
  EXPECT_EQ(ops[1].rect.bottom, 4);
  EXPECT_TRUE(ops[1].clipped);
  EXPECT_EQ(ops[2].kind, GdiOp::Kind::Text);
  EXPECT_EQ(ops[2].text, "Loading MarrowbyWeb...");
  EXPECT_EQ(ops[2].x, 4);
  EXPECT_EQ(ops[2].y, -1);
  // TA_CENTER | TA_BASELINE: text centred on x with its baseline on y.
  EXPECT_EQ(ops[2].align, 30u);
  EXPECT_EQ(ops[3].kind, GdiOp::Kind::Clip);
  EXPECT_FALSE(ops[3].clipped) << "the clip is taken away again";
  DeleteDC(dc);
}

TEST_F(Control, ActivationRunsTheLauncherInTheControlWindow) {
  // The override lasts until the test ends; its contents are not a cabinet, so the launcher cannot
  // start a game.
  controltest::GameCabinetOverride broken(std::string("not a cabinet"));
  // Before activation the status is the loading text.
  EXPECT_EQ(DrawnText(), "Loading MarrowbyWeb...");
  ASSERT_EQ(page_.Activate(), S_OK);
  HWND window = page_.ControlWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), page_.HostWindow());
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
            static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
  // The launcher finds no game to start, ends, and the control says so in its window.
  bool sorry = false;
  // TakeGdiOps empties the record, so each poll sees only new drawing; the flag latches once the
  // text appears in this control's window.
  page_.PumpUntil(
      [&] {
        for (const GdiOp& op : winshim::testing::TakeGdiOps())
          if (op.kind == GdiOp::Kind::Text && op.hwnd == window && op.text == "Sorry, the game cannot run.") sorry = true;
        return sorry;
      },
      10000);
  EXPECT_TRUE(sorry);
  // Activating again keeps the same window.
  EXPECT_EQ(page_.Activate(), S_OK) << "activating an active control changes nothing";
  EXPECT_EQ(page_.ControlWindow(), window);
}

// The control object itself, embedded in the page without its library.
class ControlObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made directly with the fixture's module rather than through the library; the creation
    // reference goes to the page.
    object_ = new COrvandelMarrowbyControl(module_);
    ASSERT_EQ(page_.AttachControl(static_cast<IOrvandelMarrowbyControl*>(object_)), S_OK);
    object_->Release();  // the page holds it now
  }
  void TearDown() override {
    page_.ReleaseControl();
    EXPECT_TRUE(page_.PumpUntil([&] { return module_.LockCount() == 0; }, 5000))
        << "the object and its launcher are gone";
  }
  std::string Drawn() { return comtest::DrawnText(object_); }

  // Members are destroyed in reverse, page_ first and module_ last, so the module whose lock count
  // TearDown watches outlives the page and the object.
  winshim::atl::Module module_;
  COrvandelMarrowbyControl* object_ = nullptr;
  PageHost page_;
};

TEST_F(ControlObject, StatusTextFollowsTheLauncherFlags) {
  const struct {
    bool started, ended;
    const char* text;
  } cases[] = {{false, false, "Loading MarrowbyWeb..."},
               {false, true, "Sorry, the game cannot run."},
               {true, false, ""},
               {true, true, ""}};
  object_->launcherStarted = true;  // keeps activation from starting a launcher of its own
  for (const auto& c : cases) {
    // Flags are set directly between draws; once started the text is empty whatever ended says.
    object_->gameStarted = c.started;
    object_->launcherEnded = c.ended;
    EXPECT_EQ(Drawn(), c.text);
  }
}

TEST_F(ControlObject, NeverActivatedStartsNoLauncher) {
  // Loading parameters without activating starts no launcher and makes no window.
  ASSERT_EQ(page_.LoadParameters({{"DownloadUrl", u"x"}}), S_OK);
  EXPECT_FALSE(object_->launcherStarted);
  EXPECT_EQ(page_.ControlWindow(), nullptr);
}

TEST_F(ControlObject, TheLauncherStartsOncePerObject) {
  controltest::GameCabinetOverride broken(std::string("not a cabinet"));
  ASSERT_EQ(page_.Activate(), S_OK);
  EXPECT_TRUE(object_->launcherStarted);
  // The first launcher runs to its end against the broken cabinet, leaving a lock count of 1, the
  // object's own.
  ASSERT_TRUE(page_.PumpUntil([&] { return object_->launcherEnded.load(); }, 10000));
  ASSERT_TRUE(page_.PumpUntil([&] { return module_.LockCount() == 1; }, 5000));

  // A new window after deactivation. Every launcher counts in the server's lock from its start,
  // and one started now could not end while the test holds what it waits for before the start.
  std::unique_lock<std::mutex> hold(object_->processMutex);
  // Reset so any new launcher reaching its end would set it again.
  object_->launcherEnded = false;
  IOleObject* ole = Query<IOleObject>(page_.Control(), IID_IOleObject);
  // Closing deactivates the control and destroys its window.
  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_EQ(page_.ControlWindow(), nullptr);
  ole->Release();
  ASSERT_EQ(page_.Activate(), S_OK);
  EXPECT_NE(page_.ControlWindow(), nullptr);
  // 1 is the object alone; a second launcher, blocked on the held mutex, would make it 2.
  EXPECT_EQ(module_.LockCount(), 1) << "no second launcher";
  hold.unlock();
  page_.Pump(100);
  // Still false after pumping: no launcher ran.
  EXPECT_FALSE(object_->launcherEnded);
  object_->launcherEnded = true;  // so that teardown does not wait for a launcher that is not there
}

TEST_F(ControlObject, ARunningLauncherKeepsTheServerLocked) {
  controltest::GameCabinetOverride broken(std::string("not a cabinet"));
  {
    // The launcher waits for this before it tries to start the game: it is certainly running.
    std::unique_lock<std::mutex> hold(object_->processMutex);
    ASSERT_EQ(page_.Activate(), S_OK);
    ASSERT_TRUE(object_->launcherStarted);
    EXPECT_EQ(module_.LockCount(), 2) << "the object and its running launcher";
    EXPECT_EQ(module_.CanUnloadNow(), S_FALSE);
  }
  // Once the mutex is released the launcher tries the cabinet, fails and ends.
  ASSERT_TRUE(page_.PumpUntil([&] { return object_->launcherEnded.load(); }, 10000));
  EXPECT_TRUE(page_.PumpUntil([&] { return module_.LockCount() == 1; }, 5000)) << "the ended launcher let go";
  // Still 1 after an extra pump: the ending thread released its lock only once.
  page_.Pump(50);
  EXPECT_EQ(module_.LockCount(), 1) << "released once, by the thread's end";
}

// ---- the server ----

class Server : public ::testing::Test {
 protected:
  // The library is loaded but no object made, so each test starts with no objects or locks.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(page_.LoadControlLibrary(QV_CONTROL_DLL, &error)) << error;
  }
  PageHost page_;
};

TEST_F(Server, CanUnloadOnlyWithoutObjectsAndLocks) {
  EXPECT_EQ(page_.CanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(page_.GetClassObject(CLSID_OrvandelMarrowbyControl, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  // A live class factory alone keeps the library from unloading.
  EXPECT_EQ(page_.CanUnloadNow(), S_FALSE) << "a live class factory";
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // LockServer counts apart from objects; CanUnloadNow stays S_FALSE until LockServer(FALSE).
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(page_.CanUnloadNow(), S_FALSE) << "a live object and a lock";
  object->Release();
  EXPECT_EQ(page_.CanUnloadNow(), S_FALSE) << "a lock";
  ASSERT_EQ(page_.GetClassObject(CLSID_OrvandelMarrowbyControl, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  // Any non-null outer unknown is an aggregation request and is refused.
  IUnknown* outer = factory;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // Balances the LockServer(TRUE) above, leaving no lock and no object.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(page_.CanUnloadNow(), S_OK);

  out = reinterpret_cast<void*>(1);
  // IID_IDispatch used as a class ID the library does not serve; the out pointer is nulled.
  EXPECT_EQ(page_.GetClassObject(IID_IDispatch, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

class Registration : public Server {
 protected:
  void SetUp() override {
    Server::SetUp();
    // Its own registry folder, as in the Registry suite.
    char dir[] = "/tmp/ctlregXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    char path[4096];
    ASSERT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
    std::string dll = QV_CONTROL_DLL;
    // The library path with its last four characters replaced by ".so", so "/x/ctl.dll" would
    // become "/x/ctl.so"; registration writes this path into InprocServer32 and TypeLib.
    module_ = dll.substr(0, dll.size() - 4) + ".so";
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Creates the key and any missing parents, then closes it.
  static void AddKey(const char* path) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Dump lines read "key | name = value", with "@" for the default value and a key without values
  // on a line of its own, as Control is; the order must match the dump's.
  std::vector<std::string> Expected() const {
    const std::string c = "HKEY_CLASSES_ROOT\\CLSID\\{4DCA1E08-4147-4A3D-8CA6-E095DF189FAB}";
    return {c + " | @ = COrvandelMarrowbyControl Object",
            c + " | AppID = {6C962178-9FF2-41AF-8A70-973508553B61}",
            c + "\\ProgID | @ = activex.OrvandelMarrowbyControl.1",
            c + "\\VersionIndependentProgID | @ = activex.OrvandelMarrowbyControl",
            c + "\\InprocServer32 | @ = " + module_,
            c + "\\InprocServer32 | ThreadingModel = apartment",
            c + "\\Control",
            c + "\\ToolboxBitmap32 | @ = " + module_ + ", 1",
            c + "\\MiscStatus | @ = 0",
            c + "\\MiscStatus\\1 | @ = 131473",
            c + "\\TypeLib | @ = {6C962178-9FF2-41AF-8A70-973508553B61}",
            c + "\\Version | @ = 1.0"};
  }
  // Lists the key and all its subkeys; a missing key gives an empty list.
  static std::vector<std::string> Dump(const char* key) { return winshim::testing::DumpRegistry(key); }

  std::string folder_;
  std::string module_;
};

TEST_F(Registration, WritesTheServersKeys) {
  ASSERT_EQ(page_.RegisterServer(), S_OK);
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\CLSID\\{4DCA1E08-4147-4A3D-8CA6-E095DF189FAB}"), Expected());
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl.1"),
            (std::vector<std::string>{
                "HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl.1 | @ = COrvandelMarrowbyControl Object",
                "HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl.1\\CLSID | @ = "
                "{4DCA1E08-4147-4A3D-8CA6-E095DF189FAB}"}));
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl"),
            (std::vector<std::string>{
                "HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl | @ = COrvandelMarrowbyControl Object",
                "HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl\\CLSID | @ = "
                "{4DCA1E08-4147-4A3D-8CA6-E095DF189FAB}",
                "HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl\\CurVer | @ = activex.OrvandelMarrowbyControl.1"}));
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\AppID"),
            (std::vector<std::string>{"HKEY_CLASSES_ROOT\\AppID",
                                      "HKEY_CLASSES_ROOT\\AppID\\{6C962178-9FF2-41AF-8A70-973508553B61} | @ = activex",
                                      "HKEY_CLASSES_ROOT\\AppID\\activex.DLL | AppID = "
                                      "{6C962178-9FF2-41AF-8A70-973508553B61}"}));
  const std::string lib = "HKEY_CLASSES_ROOT\\TypeLib\\{6C962178-9FF2-41AF-8A70-973508553B61}";
  // HELPDIR is the module's folder, the path before its last '/'.
  const std::string folder = module_.substr(0, module_.rfind('/'));
  EXPECT_EQ(Dump(lib.c_str()), (std::vector<std::string>{lib, lib + "\\1.0 | @ = activex 1.0 Type Library",
                                                          lib + "\\1.0\\FLAGS | @ = 0", lib + "\\1.0\\409",
                                                          lib + "\\1.0\\409\\win32 | @ = " + module_,
                                                          lib + "\\1.0\\HELPDIR | @ = " + folder}));
  const std::string itf = "HKEY_CLASSES_ROOT\\Interface\\{7769CC2B-3891-4733-988C-405BB37B765C}";
  EXPECT_EQ(Dump(itf.c_str()),
            (std::vector<std::string>{itf + " | @ = IOrvandelMarrowbyControl",
                                      itf + "\\ProxyStubClsid | @ = {00020424-0000-0000-C000-000000000046}",
                                      itf + "\\ProxyStubClsid32 | @ = {00020424-0000-0000-C000-000000000046}",
                                      itf + "\\TypeLib | @ = {6C962178-9FF2-41AF-8A70-973508553B61}",
                                      itf + "\\TypeLib | Version = 1.0"}));
}

TEST_F(Registration, ARegistryThatCannotBeWrittenFailsIt) {
  setenv("XDG_CONFIG_HOME", "/dev/null/nowhere", 1);
  EXPECT_TRUE(FAILED(page_.RegisterServer()));
  setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
}

TEST_F(Registration, RegisteringAgainReplacesTheClassKeyWhole) {
  ASSERT_EQ(page_.RegisterServer(), S_OK);
  // A stale subtree inside the class key, and another server's class key beside it.
  AddKey("CLSID\\{4DCA1E08-4147-4A3D-8CA6-E095DF189FAB}\\Stale\\Deeper");
  AddKey("CLSID\\{00000000-1111-2222-3333-444444444444}");
  ASSERT_EQ(page_.RegisterServer(), S_OK);
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\CLSID\\{4DCA1E08-4147-4A3D-8CA6-E095DF189FAB}"), Expected());
  // Size 1 is that class key's own line.
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\CLSID\\{00000000-1111-2222-3333-444444444444}").size(), 1u)
      << "another server's class stays";
}

TEST_F(Registration, UnregisteringLeavesTheSharedRoots) {
  // Foreign entries under the shared AppID and CLSID roots.
  AddKey("AppID\\{00000000-1111-2222-3333-444444444444}");
  AddKey("CLSID\\{00000000-1111-2222-3333-444444444444}");
  ASSERT_EQ(page_.RegisterServer(), S_OK);
  ASSERT_EQ(page_.UnregisterServer(), S_OK);
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\AppID"),
            (std::vector<std::string>{"HKEY_CLASSES_ROOT\\AppID",
                                      "HKEY_CLASSES_ROOT\\AppID\\{00000000-1111-2222-3333-444444444444}"}));
  EXPECT_EQ(Dump("HKEY_CLASSES_ROOT\\CLSID"),
            (std::vector<std::string>{"HKEY_CLASSES_ROOT\\CLSID",
                                      "HKEY_CLASSES_ROOT\\CLSID\\{00000000-1111-2222-3333-444444444444}"}));
  for (const char* gone : {"HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl.1",
                           "HKEY_CLASSES_ROOT\\activex.OrvandelMarrowbyControl",
                           "HKEY_CLASSES_ROOT\\TypeLib\\{6C962178-9FF2-41AF-8A70-973508553B61}",
                           "HKEY_CLASSES_ROOT\\Interface\\{7769CC2B-3891-4733-988C-405BB37B765C}"})
    EXPECT_TRUE(Dump(gone).empty()) << gone;
  // Unregistering when the keys are already gone still returns S_OK.
  EXPECT_EQ(page_.UnregisterServer(), S_OK) << "unregistering twice is no failure";
}

}  // namespace
