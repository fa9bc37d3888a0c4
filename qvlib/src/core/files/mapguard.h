// Reads out of a mapped file that may shrink under the mapping. Touching a page that a truncation
// took away raises SIGBUS; such a read runs under a recovery point of its thread, so the fault ends
// the read instead of the process.
#pragma once
#include <cstddef>

// Runs read(context), which may read [begin, begin + length) of a mapped view. Returns false when a
// bus error inside that range cut it short; what read stored by then is partial. read must be a
// plain function that owns nothing with a destructor, takes no lock and allocates nothing: a fault
// leaves it by siglongjmp. Bus errors anywhere else go to the handler that was there before.
bool RunGuardedMappedRead(const void* begin, size_t length, void (*read)(void* context), void* context);
