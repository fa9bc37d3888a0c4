// Engine services that the online code calls and that other areas provide. Until an area
// lands, a minimal stand-in under the service's own name lives in namespace netseam; the
// using-declarations below are what the online code sees, so switching to the real service
// is a change of this header only.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/str.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/paths.h"

namespace netseam {

// Program folder (absolute, no trailing separator) and loading of optional libraries. A
// ".dll" name maps to the ".so" of the same name.
str GetProgramFolder();
void SetProgramFolder(const str& folder);  // tests: empty restores the real one
void* LoadModule(const str& absolutePath);
void* GetModuleSymbol(void* module, const char* name);
void FreeModule(void* module);

// Tests only: called at named points of multi-step file writes; returning true abandons the
// write there, as a crash would.
void SetWriteInterruptHook(std::function<bool(const char* point)> hook);
bool WriteInterrupted(const char* point);

}  // namespace netseam
