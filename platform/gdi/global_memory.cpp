#include "platform/gdi/global_memory.h"

#include <cstdlib>
#include <new>
#include "platform/gdi/internal.h"

namespace kx::gdi {
namespace {

// Larger requests fail as "out of memory", so hostile sizes in image headers never reach the allocator.
constexpr size_t kLargestBlock = size_t(1) << 30;

GlobalBlock* AsBlock(HGLOBAL h) {
    return (h != nullptr && h->tag == kGlobalTag) ? h : nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    if (ShouldFail(testing::Fault::GlobalAlloc) || bytes > kLargestBlock) return nullptr;
    auto* block = new (std::nothrow) GlobalBlock;
    if (block == nullptr) return nullptr;
    if (bytes > 0) {
        // Always zeroed: the library relies on zero-filled blocks and a fixed content helps tests.
        block->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (block->data == nullptr) {
            delete block;
            return nullptr;
        }
    }
    block->size = bytes;
    ++g_liveGlobal;
    return block;
}

void* GlobalLock(HGLOBAL h) {
    GlobalBlock* block = AsBlock(h);
    if (block == nullptr || block->data == nullptr || ShouldFail(testing::Fault::GlobalLock)) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    GlobalBlock* block = AsBlock(h);
    if (block == nullptr || block->locks == 0) return FALSE;
    --block->locks;
    return block->locks > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    GlobalBlock* block = AsBlock(h);
    if (block == nullptr) return h;
    block->tag = 0;
    std::free(block->data);
    delete block;
    --g_liveGlobal;
    return nullptr;
}

size_t GlobalSize(HGLOBAL h) {
    GlobalBlock* block = AsBlock(h);
    return block == nullptr ? 0 : block->size;
}

size_t GlobalCompact(DWORD) { return kLargestBlock; }

bool IsGlobalBlock(HGLOBAL h) { return AsBlock(h) != nullptr; }

}  // namespace kx::gdi
