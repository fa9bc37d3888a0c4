/*
 * Logs failed DirectX results and hands out-of-video-memory failures to an installed handler.
 */
#include "display/dxerror.h"

#include <atomic>

#include "base/log.h"

namespace {
// Atomic, so the handler can be set and read from different threads.
std::atomic<void (*)()> g_outOfVideoMemory{nullptr};
}

void SetOutOfVideoMemoryHandler(void (*handler)()) { g_outOfVideoMemory = handler; }

void ReportDxError(HRESULT result, const char* file, int line) {
  // The handler, if one is set, runs before the log line is written.
  if (result == DDERR_OUTOFVIDEOMEMORY)
    if (void (*handler)() = g_outOfVideoMemory.load()) handler();
  LogPrintf("DX Error: %s (0x%x), File %s, Line %d", "", static_cast<unsigned>(result), file, line);
}
