// The stand-in's automation values, error information, registry and GDI record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "comtest.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using comtest::Counted;

// Converts using SysStringLen rather than a terminating null, so embedded nulls survive; a null
// BSTR reads as empty, the same as a zero-length one.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// ---- VariantChangeType to text ----

struct ToTextCase {
  const char* what;
  VARIANT in;
  USHORT flags;
  HRESULT hr;
  // The expected text when the conversion succeeds; nullptr marks a case that must fail and leave
  // the destination as it was.
  const char16_t* text;
};

// VariantInit zeroes the payload, so VT_UNKNOWN built here carries a null pointer and VT_EMPTY or
// VT_NULL carry nothing; the table also uses it for a type code the converter must reject.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT I4(LONG x) { VARIANT v = Make(VT_I4); v.lVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Make(VT_R8); v.dblVal = x; return v; }
// VARIANT_TRUE is -1, which is why plain conversion of true gives "-1" below, while
// VARIANT_ALPHABOOL gives "True".
VARIANT Bool(bool x) { VARIANT v = Make(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }

// Each row runs the same conversion to VT_BSTR; the flags only change the boolean row, and null,
// object and unknown types each have their own failure code.
TEST(VariantChangeType, ToText) {
  const ToTextCase cases[] = {
      {"negative integer", I4(-5), 0, S_OK, u"-5"},
      {"large integer", I4(2147483647), 0, S_OK, u"2147483647"},
      {"half", R8(1.5), 0, S_OK, u"1.5"},
      {"tenth", R8(0.1), 0, S_OK, u"0.1"},
      {"large real", R8(1e20), 0, S_OK, u"1E+20"},
      {"true", Bool(true), 0, S_OK, u"-1"},
      {"false", Bool(false), 0, S_OK, u"0"},
      {"true, alphabetic", Bool(true), VARIANT_ALPHABOOL, S_OK, u"True"},
      {"empty", Make(VT_EMPTY), 0, S_OK, u""},
      {"null", Make(VT_NULL), 0, DISP_E_TYPEMISMATCH, nullptr},
      {"object", Make(VT_UNKNOWN), 0, DISP_E_TYPEMISMATCH, nullptr},
      {"unknown type", Make(0x77), 0, DISP_E_BADVARTYPE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination starts as the integer 99, so after a failed conversion vt still reads VT_I4;
    // VariantClear afterwards frees the new BSTR or, for an integer, nothing.
    VARIANT out = I4(99);
    EXPECT_EQ(VariantChangeType(&out, &c.in, c.flags, VT_BSTR), c.hr);
    if (c.text) {
      ASSERT_EQ(out.vt, VT_BSTR);
      EXPECT_EQ(Text(out.bstrVal), c.text);
    } else {
      EXPECT_EQ(out.vt, VT_I4) << "a failed conversion leaves the destination alone";
    }
    VariantClear(&out);
  }
}

TEST(VariantChangeType, InPlaceReplacesTheValue) {
  VARIANT v = I4(42);
  // Source and destination are one VARIANT: the integer must be read before the slot is
  // overwritten with the BSTR, or the text would come from a clobbered value.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Text(v.bstrVal), u"42");
  VariantClear(&v);
}

TEST(VariantCopy, OwnsWhatItCopies) {
  VARIANT text = Make(VT_BSTR);
  text.bstrVal = SysAllocString(u"abc");
  VARIANT copy = I4(1);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  ASSERT_EQ(copy.vt, VT_BSTR);
  // A different pointer holding the same text shows the BSTR was duplicated, so clearing both
  // variants below frees two separate strings.
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_EQ(Text(copy.bstrVal), u"abc");
  VariantClear(&copy);
  VariantClear(&text);

  // Counted starts at one reference, the test's own; VariantCopy of a VT_UNKNOWN must AddRef (1 to
  // 2) and VariantClear must Release (2 to 1). Release never deletes, so the object can live on
  // the stack.
  Counted object;
  VARIANT unk = Make(VT_UNKNOWN);
  unk.punkVal = &object;
  VARIANT held;
  VariantInit(&held);
  ASSERT_EQ(VariantCopy(&held, &unk), S_OK);
  EXPECT_EQ(object.refs, 2u);
  VariantClear(&held);
  EXPECT_EQ(object.refs, 1u) << "clearing releases the reference";
}

// ---- error information ----

TEST(ErrorInfo, FillsTheExceptionRecordOnce) {
  // The error object is built through ICreateErrorInfo, then its IErrorInfo view is taken and the
  // builder released; SetErrorInfo keeps its own reference, so the test's one is released right
  // after.
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  std::u16string source = u"page", description = u"it went wrong";
  create->SetSource(source.data());
  create->SetDescription(description.data());
  create->SetHelpContext(7);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();

  EXCEPINFO first{};
  // The caller owns the three BSTRs written into the record and frees them; SysFreeString accepts
  // a null help file.
  winshim::FillExcepInfo(E_FAIL, &first);
  EXPECT_EQ(Text(first.bstrSource), u"page");
  EXPECT_EQ(Text(first.bstrDescription), u"it went wrong");
  EXPECT_EQ(first.dwHelpContext, 7u);
  EXPECT_EQ(first.scode, E_FAIL);
  SysFreeString(first.bstrSource);
  SysFreeString(first.bstrDescription);
  SysFreeString(first.bstrHelpFile);

  EXCEPINFO second{};
  winshim::FillExcepInfo(E_ABORT, &second);
  EXPECT_EQ(second.bstrDescription, nullptr) << "the error object was taken by the first call";
  EXPECT_EQ(second.scode, E_ABORT);
  // Seeded with a non-null dummy so the test sees GetErrorInfo write null when no error object is
  // pending.
  IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
}

// ---- the registry ----

class Registry : public ::testing::Test {
 protected:
  // Each test gets a fresh directory as XDG_CONFIG_HOME, under which the registry file is kept
  // (folder_/winshim/registry, as the damaged-file test writes it), so every test starts from an
  // empty registry and TearDown deletes it.
  void SetUp() override {
    char dir[] = "/tmp/regtestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder_ = dir;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Creates any missing key on the path; the stored size counts the terminating null, so "default"
  // is stored as 8 bytes.
  static LONG SetString(HKEY root, const char* path, const char* name, const std::string& value) {
    HKEY key;
    LONG rc = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc;
  }
  // Returns "<no key>" or "<no value>" instead of failing, so absence compares like any value; the
  // stored size includes the terminator, which is dropped, and a size of zero gives an empty
  // string.
  static std::string GetString(HKEY root, const char* path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char buf[256];
    DWORD size = sizeof buf, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<no value>";
    return std::string(buf, size ? size - 1 : 0);
  }
  std::string folder_;
};

TEST_F(Registry, KeysAndValuesOutliveTheCallsThatMadeThem) {
  // Names with separators, percent signs, line breaks and non-ASCII bytes survive the file.
  const std::string odd = "line\nbreak % tab\t \xC3\xA9";
  // A null value name addresses the key's default value.
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "A\\B\\C", nullptr, "default"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "A\\B\\C", odd.c_str(), odd), ERROR_SUCCESS);
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "a\\b\\c", nullptr), "default") << "names ignore case";
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "A\\B\\C", odd.c_str()), odd);
  EXPECT_EQ(GetString(HKEY_CURRENT_USER, "A\\B\\C", nullptr), "<no key>") << "roots are apart";

  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "A\\B\\C", 0, KEY_READ, &key), ERROR_SUCCESS);
  char small[3];
  DWORD size = sizeof small;
  // Three bytes cannot hold "default" and its null: the call fails with ERROR_MORE_DATA and writes
  // the size it needs, 7 characters + 1 = 8.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "a closed handle is refused";
}

TEST_F(Registry, DeletingKeys) {
  // Top gets two branches, Mid with Leaf under it and Other, so deleting the tree at Top must
  // remove both.
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "Top\\Mid\\Leaf", nullptr, "x"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "Top\\Other", nullptr, "y"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Top\\Mid"), ERROR_ACCESS_DENIED) << "it has a subkey";
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Top\\Mid\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Top\\Mid"), ERROR_SUCCESS);
  // Mid was deleted just above, so the tree delete finds no key.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Top\\Mid"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Top"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Top\\Other", nullptr), "<no key>");
  // Once the tree is gone the root's dump holds only its own line.
  EXPECT_EQ(winshim::testing::DumpRegistry("HKEY_CLASSES_ROOT"), std::vector<std::string>{"HKEY_CLASSES_ROOT"});
}

TEST_F(Registry, ADamagedFileKeepsItsGoodLines) {
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "Good", nullptr, "kept"), ERROR_SUCCESS);
  {
    // Appends behind the API's back to the file that the valid write above created.
    std::ofstream out(folder_ + "/winshim/registry", std::ios::app);
    // Entries the loader must skip: a key with a bad escape in its name, short or non-numeric
    // value lines, a key line without a path, bytes that are not text and a line of no known kind.
    out << "K\tHKEY_CLASSES_ROOT\\Bad%ZZ\nV\tx\t1\t6\nV\tname\tnot-a-number\t00\nK\n\xff\xfe\ngarbage\n";
    // A well-formed key after the damage; its default value and the escaped "text" value must
    // still load, while the value with a bad escape is dropped on its own.
    out << "K\tHKEY_CLASSES_ROOT\\Later\nV\t\t1\t6f6b00\nS\tbroken\t%G0\nS\ttext\tsome%20words\n";
  }
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Good", nullptr), "kept");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Later", nullptr), "ok");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Later", "text"), "some words");
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Later", "broken"), "<no value>");
  // The key with the badly escaped name is not created at all.
  EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, "Bad%ZZ", nullptr), "<no key>");
}

TEST_F(Registry, AFileThatCannotBeWrittenIsAFailure) {
  // Nothing can be created under /dev/null, so the registry file cannot be saved.
  setenv("XDG_CONFIG_HOME", "/dev/null/nowhere", 1);
  // Seeded with a non-null dummy so the test sees the failed call write null.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_NE(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Lost", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  EXPECT_NE(SetString(HKEY_CLASSES_ROOT, "Lost", nullptr, "x"), ERROR_SUCCESS);
  setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
}

TEST_F(Registry, EnumeratesInCreationOrder) {
  // Creation order one, two, three differs from the sorted order one, three, two, so the expected
  // list matches only if enumeration keeps insertion order.
  for (const char* k : {"R\\one", "R\\two", "R\\three"}) ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, k, "v", k), ERROR_SUCCESS);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "R", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::string> names;
  char name[32];
  for (DWORD i = 0;; ++i) {
    // Reset every round because RegEnumKeyExA overwrites it with the length of the name it
    // returned.
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    names.push_back(name);
  }
  RegCloseKey(key);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
}

// ---- GDI ----

TEST(Gdi, RecordsDrawingWithTheClipInForce) {
  // Drains whatever earlier tests recorded, so the count below covers this test only.
  winshim::testing::TakeGdiOps();
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  RECT r{10, 20, 5, 40};  // reversed: the region is normalised
  // The reversed rectangle is stored with left 5 and right 10, as checked on the text's clip.
  HRGN rgn = CreateRectRgnIndirect(&r);
  EXPECT_EQ(SelectClipRgn(dc, rgn), SIMPLEREGION);
  // The region is deleted right after selection, yet the text below is still clipped, so the
  // selection does not depend on the region handle; deleting the same handle again fails.
  EXPECT_TRUE(DeleteObject(rgn));
  EXPECT_FALSE(DeleteObject(rgn));
  // Returns the previous alignment, the default TA_LEFT | TA_TOP; the new one is recorded as 30,
  // which is TA_CENTER (6) | TA_BASELINE (24).
  EXPECT_EQ(SetTextAlign(dc, TA_CENTER | TA_BASELINE), TA_LEFT | TA_TOP);
  // The count of 4 limits "hello" to "hell": the count is honoured, not the terminating null.
  EXPECT_TRUE(TextOutA(dc, 3, 4, "hello", 4));
  EXPECT_EQ(SelectClipRgn(dc, nullptr), SIMPLEREGION);
  EXPECT_TRUE(Rectangle(dc, 0, 0, 2, 2));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(TextOutA(dc, 0, 0, "x", 1)) << "a deleted context draws nothing";

  // Four ops: clip selection, text, clip removal and rectangle; the TextOutA after DeleteDC adds
  // none, and creating the context, aligning and deleting it record nothing.
  auto ops = winshim::testing::TakeGdiOps();
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, winshim::testing::GdiOp::Kind::Clip);
  EXPECT_TRUE(ops[0].clipped);
  EXPECT_EQ(ops[1].kind, winshim::testing::GdiOp::Kind::Text);
  EXPECT_EQ(ops[1].text, "hell");
  EXPECT_EQ(ops[1].align, 30u);
  EXPECT_TRUE(ops[1].clipped);
  EXPECT_EQ(ops[1].clip.left, 5);
  EXPECT_EQ(ops[1].clip.right, 10);
  EXPECT_FALSE(ops[2].clipped);
  EXPECT_EQ(ops[3].kind, winshim::testing::GdiOp::Kind::Rectangle);
  EXPECT_FALSE(ops[3].clipped);
  // A memory context belongs to no window, so the recorded hwnd is null.
  EXPECT_EQ(ops[3].hwnd, nullptr);
}

}  // namespace

// ---- streams and storages in memory ----

namespace storagetest {

// Reads three bytes at a time so longer contents need several calls; stops on a failed read or on
// zero bytes, the end of the stream.
std::string ReadRest(IStream* s) {
  std::string out;
  char buf[3];
  for (ULONG n = 0; SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n > 0;) out.append(buf, n);
  return out;
}

LARGE_INTEGER At(LONGLONG v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

}  // namespace storagetest

TEST(MemoryStream, WritesReadsSeeksAndClones) {
  using storagetest::At;
  IStream* s = nullptr;
  // A null HGLOBAL makes the stream allocate and own its memory.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG n = 0;
  EXPECT_EQ(s->Write("abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  ULARGE_INTEGER pos{};
  // After six bytes the position is 6; moving back 2 gives 4, leaving "ef" to read.
  EXPECT_EQ(s->Seek(At(-2), STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 4u);
  EXPECT_EQ(storagetest::ReadRest(s), "ef");
  EXPECT_EQ(s->Seek(At(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION) << "before the start";
  // Two past the end (6) is 8; writing "z" there grows the stream to 9 bytes, with bytes 6 and 7
  // zero-filled, as the reads below show.
  EXPECT_EQ(s->Seek(At(2), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(s->Write("z", 1, &n), S_OK);
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 9u);
  EXPECT_EQ(st.type, STGTY_STREAM);
  ASSERT_EQ(s->Seek(At(1), STREAM_SEEK_SET, nullptr), S_OK);
  IStream* clone = nullptr;
  // The clone is made at position 1, so both it and the original read from "b".
  ASSERT_EQ(s->Clone(&clone), S_OK);
  EXPECT_EQ(storagetest::ReadRest(s), std::string("bcdef\0\0z", 8));
  EXPECT_EQ(storagetest::ReadRest(clone), std::string("bcdef\0\0z", 8)) << "same bytes, own position";
  ULARGE_INTEGER size{};
  size.QuadPart = 3;
  // Truncating through the clone to 3 bytes changes the contents both share, so the original reads
  // "abc" from its start.
  EXPECT_EQ(clone->SetSize(size), S_OK);
  ASSERT_EQ(s->Seek(At(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(storagetest::ReadRest(s), "abc");
  clone->Release();
  s->Release();

  // A caller's block is refused; the out pointer is seeded non-null to see it cleared, and the
  // block stays the test's to free.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
  IStream* onBlock = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(CreateStreamOnHGlobal(block, FALSE, &onBlock), E_INVALIDARG);
  EXPECT_EQ(onBlock, nullptr);
  GlobalFree(block);
}

TEST(MemoryStorage, HoldsStreamsByName) {
  IStorage* stg = nullptr;
  // Only a null name, a storage held in memory, is accepted; a file name is refused.
  EXPECT_EQ(StgCreateDocfile(u"file.stg", STGM_CREATE, 0, &stg), STG_E_INVALIDNAME);
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg), S_OK);
  IStream* a = nullptr;
  ASSERT_EQ(stg->CreateStream(u"Contents", STGM_CREATE | STGM_WRITE, 0, 0, &a), S_OK);
  a->Write("one", 3, nullptr);
  a->Release();
  IStream* again = nullptr;
  // Without STGM_CREATE an existing name is refused and the out pointer is nulled.
  EXPECT_EQ(stg->CreateStream(u"Contents", STGM_WRITE, 0, 0, &again), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(again, nullptr);
  IStream* b = nullptr;
  ASSERT_EQ(stg->OpenStream(u"Contents", nullptr, STGM_READ, 0, &b), S_OK);
  EXPECT_EQ(storagetest::ReadRest(b), "one");
  STATSTG st{};
  // STATFLAG_DEFAULT hands back the name in CoTaskMem memory, which the caller frees.
  ASSERT_EQ(b->Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(st.pwcsName), u"Contents");
  CoTaskMemFree(st.pwcsName);
  b->Release();
  ASSERT_EQ(stg->CreateStream(u"Contents", STGM_CREATE | STGM_WRITE, 0, 0, &a), S_OK);
  a->Release();
  ASSERT_EQ(stg->OpenStream(u"Contents", nullptr, STGM_READ, 0, &b), S_OK);
  EXPECT_EQ(storagetest::ReadRest(b), "") << "STGM_CREATE replaced the stream";
  b->Release();
  // Refused names: empty, one with a backslash, one with '!', and one of 34 characters.
  for (const char16_t* bad : {u"", u"a\\b", u"a!", u"0123456789012345678901234567890123"})
    EXPECT_EQ(stg->CreateStream(bad, STGM_CREATE, 0, 0, &a), STG_E_INVALIDNAME);
  EXPECT_EQ(stg->OpenStream(u"Missing", nullptr, STGM_READ, 0, &b), STG_E_FILENOTFOUND);
  EXPECT_EQ(stg->DestroyElement(u"Contents"), S_OK);
  EXPECT_EQ(stg->OpenStream(u"Contents", nullptr, STGM_READ, 0, &b), STG_E_FILENOTFOUND);
  // Every stream has been released, so the test's reference was the last and Release returns 0.
  EXPECT_EQ(stg->Release(), 0u);
}
