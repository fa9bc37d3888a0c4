// Engine services that the online code calls. Those of other areas come in through their own
// headers; what no area provides yet (the program folder and the library loader) has a minimal
// stand-in in namespace netseam, together with the test hook that interrupts file saves.
#pragma once
#include <cstdint>
#include <functional>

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
