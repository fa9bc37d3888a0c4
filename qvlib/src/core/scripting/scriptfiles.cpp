// Script files read through the engine's file layer.
#include "files/TFile.h"
#include "lauxlib.h"
#include "scripting/TScript.h"

namespace {
// Mode 1 is passed on as it is; every other mode opens with 0.
void* Open(const char* name, int mode) { return FileOpen(str(name), mode == 1 ? 1 : 0); }
int GetChar(void* f) { return FileGetChar(static_cast<TFile*>(f)); }
void UngetChar(void* f, int) { FileUngetChar(static_cast<TFile*>(f)); }
int Eof(void* f) { return FileEof(static_cast<TFile*>(f)); }
size_t Read(void* f, void* buf, size_t n) {
  size_t done = 0;
  while (done < n) {  // the file layer counts in int
    // Pieces of at most 2^30 bytes keep each count inside an int. A failed or short read ends the
    // loop, and the bytes read so far are returned.
    size_t chunk = n - done > (1u << 30) ? (1u << 30) : n - done;
    int got = FileRead(static_cast<TFile*>(f), static_cast<char*>(buf) + done, static_cast<int>(chunk));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < chunk) break;
  }
  return done;
}
int Error(void* f) { return FileError(static_cast<TFile*>(f)); }
void Close(void* f) { FileClose(static_cast<TFile*>(f)); }

const luaL_FileHooks kEngineFiles = {Open, GetChar, UngetChar, Eof, Read, Error, Close};
}  // namespace

void InstallScriptFileLayer() {
  // The hooks are set only when another table is installed, so repeated calls change nothing.
  if (luaL_getfilehooks() != &kEngineFiles) luaL_setfilehooks(&kEngineFiles);
}
