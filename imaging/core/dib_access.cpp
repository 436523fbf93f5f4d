/*
 * Finds the parts of a packed DIB from its first bytes, and wraps global memory blocks in owners
 * that last for a scope. The leading four-byte size picks between the 40-byte and 12-byte header
 * layouts. The colour count and the entry width give the table's size, and the pixels follow the
 * table. LockedDib locks an existing block and checks it against the parsed format. NewDib
 * allocates a zeroed block, locks it on request, and frees it unless Release hands it out first.
 */
#include "imaging/core/dib_access.h"

#include <cstring>

namespace grellow {

uint32_t DIBColorCount(const void* header) {
    const auto* p = static_cast<const uint8_t*>(header);
    DWORD size;
    std::memcpy(&size, p, 4);
    WORD bits;
    if (size == sizeof(BITMAPINFOHEADER)) {
        DWORD used;
        std::memcpy(&used, p + offsetof(BITMAPINFOHEADER, biClrUsed), 4);
        if (used != 0) return used;
        std::memcpy(&bits, p + offsetof(BITMAPINFOHEADER, biBitCount), 2);
    } else {
        std::memcpy(&bits, p + offsetof(BITMAPCOREHEADER, bcBitCount), 2);
    }
    switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

uint32_t PaletteSizeOf(const void* header) {
    DWORD size;
    std::memcpy(&size, header, 4);
    // Example: an 8-bit DIB without a colours-used count has 256 × 4 = 1024 table bytes with a
    // 40-byte header, or 768 with a 12-byte one.
    return DIBColorCount(header) * (size == sizeof(BITMAPINFOHEADER) ? 4 : 3);
}

uint8_t* FindDIBBits(void* header) {
    DWORD size;
    std::memcpy(&size, header, 4);
    return static_cast<uint8_t*>(header) + size + PaletteSizeOf(header);
}

LockedDib::LockedDib(HGLOBAL dib) : handle_(dib) {
    if (dib == nullptr) return;
    base_ = static_cast<uint8_t*>(GlobalLock(dib));
    if (base_ == nullptr) return;
    size_ = GlobalSize(dib);
    // The size field is read only when the block holds its four bytes.
    DWORD headerSize = size_ >= 4 ? HeaderSize() : 0;
    if (headerSize != sizeof(BITMAPINFOHEADER) && headerSize != sizeof(BITMAPCOREHEADER)) return;
    if (!ReadDibFormat(base_, size_, format_)) return;
    // An empty image has no rows to bound the work it would cause; it is no image to work on.
    valid_ = format_.width > 0 && format_.height > 0 && format_.headerAndTable() + format_.imageBytes <= size_;
}

LockedDib::~LockedDib() { Unlock(); }

DWORD LockedDib::HeaderSize() const {
    DWORD size;
    std::memcpy(&size, base_, 4);
    return size;
}

void LockedDib::Unlock() {
    if (base_ != nullptr) GlobalUnlock(handle_);
    base_ = nullptr;
}

NewDib::NewDib(size_t bytes) : handle_(GlobalAlloc(GHND, bytes)) {}

NewDib::~NewDib() {
    if (base_ != nullptr) GlobalUnlock(handle_);
    if (handle_ != nullptr) GlobalFree(handle_);
}

bool NewDib::Lock() {
    if (handle_ == nullptr) return false;
    base_ = static_cast<uint8_t*>(GlobalLock(handle_));
    return base_ != nullptr;
}

HGLOBAL NewDib::Release() {
    if (base_ != nullptr) GlobalUnlock(handle_);
    base_ = nullptr;
    HGLOBAL h = handle_;
    handle_ = nullptr;
    return h;
}

}  // namespace grellow
