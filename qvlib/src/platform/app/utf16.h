// UTF-8 <-> UTF-16 for the wide window calls and the clipboard. Bad sequences become U+FFFD.
#pragma once
#include <string>

#include "base/str.h"

std::u16string Utf8ToUtf16(const char* text);
str Utf16ToUtf8(const char16_t* text);
