/*
 * Allocates BSTRs and handles a small set of VARIANTs: init, clear, copy and conversion to string.
 * A BSTR is a malloc block prefixed with its byte count. SysStringLen reads that prefix, and
 * SysFreeString frees from the block start before it. VariantClear and VariantCopy use these to
 * free or duplicate strings, and they release or add references for interface values. CoInitialize
 * and CoUninitialize do nothing.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winshim/oaidl.h"

// A BSTR points just past a 32-bit byte count; the text is NUL-terminated after it.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  // A longer request returns null; the block also adds room for the prefix and the terminator.
  if (bytes > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const uint32_t count = static_cast<uint32_t>(bytes);
  std::memcpy(block, &count, sizeof count);
  auto* out = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  // With null text the units stay unset but terminated, so a caller can fill them afterwards.
  if (text) std::memcpy(out, text, bytes);
  out[length] = 0;
  return out;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t count;
  std::memcpy(&count, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof count);
  // The prefix counts bytes, so 10 bytes gives 5 units.
  return count / sizeof(OLECHAR);
}

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  // A reference is released only for interface types with a non-null pointer.
  if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Copying onto itself returns at once; clearing dest first would free src's own string.
  if (dest == src) return S_OK;
  // The string is duplicated before dest is cleared, so a failed allocation leaves dest unchanged.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

namespace {

// Only these types take part; any other gives DISP_E_BADVARTYPE.
bool KnownType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_UI4:
      return true;
    default:
      return false;
  }
}

BSTR FromAscii(const std::string& text) {
  // Widens each char to one UTF-16 unit; the text from to_string and FormatReal is ASCII.
  std::u16string wide(text.begin(), text.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Numbers as automation writes them in the C locale: up to 15 significant digits, exponents as E+nn.
std::string FormatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-1.#INF" : "1.#INF";
  char buf[40];
  // %.15G writes 0.1 as "0.1" and 1e20 as "1E+20".
  std::snprintf(buf, sizeof buf, "%.15G", value);
  return buf;
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownType(src->vt) || !KnownType(vt)) return DISP_E_BADVARTYPE;
  if (src->vt == vt) return VariantCopy(dest, src);
  // Different types convert only to VT_BSTR; any other target is a type mismatch.
  if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
  std::string text;
  switch (src->vt) {
    // VT_EMPTY becomes an empty string.
    case VT_EMPTY: break;
    case VT_I2: text = std::to_string(src->iVal); break;
    case VT_I4: text = std::to_string(src->lVal); break;
    case VT_UI4: text = std::to_string(src->ulVal); break;
    case VT_R4: text = FormatReal(src->fltVal); break;
    case VT_R8: text = FormatReal(src->dblVal); break;
    case VT_BOOL:
      // Any nonzero boolVal counts as true. VARIANT_ALPHABOOL gives words; without it the result
      // is "-1" or "0".
      if (flags & VARIANT_ALPHABOOL) text = src->boolVal ? "True" : "False";
      else text = src->boolVal ? "-1" : "0";
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // dest is cleared only after the new string exists, so dest may be src and a failure leaves dest
  // untouched.
  BSTR converted = FromAscii(text);
  if (!converted) return E_OUTOFMEMORY;
  VariantClear(dest);
  dest->vt = VT_BSTR;
  dest->bstrVal = converted;
  return S_OK;
}

HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}
