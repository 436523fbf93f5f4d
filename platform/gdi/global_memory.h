// Movable global memory blocks: a handle, a lock count, and the bytes. A block of size 0 is a
// discarded block: it has a handle but cannot be locked.
#pragma once
#include <cstddef>
#include "platform/gdi/types.h"

namespace kx::gdi {

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// The block's address while locked (lock count + 1), or nullptr (null handle, discarded block).
void* GlobalLock(HGLOBAL block);
// FALSE once the lock count reaches 0, TRUE while it is still locked.
BOOL GlobalUnlock(HGLOBAL block);
// nullptr on success, the handle itself when it cannot be freed.
HGLOBAL GlobalFree(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// The largest block that could be had; nothing moves in a flat address space.
size_t GlobalCompact(DWORD minFree);
// True when the handle is a live global block (for callers that take handles from outside).
bool IsGlobalBlock(HGLOBAL block);

}  // namespace kx::gdi
