// Reading packed DIBs held in global memory: the colour-count rule, the colour table and pixel rows,
// and a lock that also checks the block holds what its header claims.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"

namespace grellow {

using namespace kx::gdi;

// Colours in the table: a 40-byte header's colours-used when non-zero, else 2, 16, 256 by depth (read from
// the core header where the size is not 40), else 0.
uint32_t DIBColorCount(const void* header);
// Colour-table bytes: count x 4 for a 40-byte header, x 3 otherwise.
uint32_t PaletteSizeOf(const void* header);
uint8_t* FindDIBBits(void* header);

// Reads a bitmap's description; false for anything that is not a bitmap (a palette's answer is shorter).
inline bool ReadBitmap(HGDIOBJ bitmap, BITMAP& d) { return GetObject(bitmap, sizeof d, &d) == int(sizeof d); }

// A DIB handle locked for the scope. `Ok()` when it could be locked; `Valid()` when, in addition, the
// header is one this library reads (40 or 12 bytes, a known depth), the image is not empty, and the block
// holds the header, the colour table and every row.
class LockedDib {
public:
    explicit LockedDib(HGLOBAL dib);
    ~LockedDib();
    LockedDib(const LockedDib&) = delete;
    LockedDib& operator=(const LockedDib&) = delete;

    bool Ok() const { return base_ != nullptr; }
    bool Valid() const { return valid_; }
    uint8_t* Base() const { return base_; }
    size_t Size() const { return size_; }
    const DibFormat& Format() const { return format_; }
    BITMAPINFOHEADER* Header() const { return reinterpret_cast<BITMAPINFOHEADER*>(base_); }
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(base_); }
    uint8_t* Bits() const { return base_ + format_.headerAndTable(); }
    DWORD HeaderSize() const;
    // Unlocks early (the destructor then does nothing).
    void Unlock();

private:
    HGLOBAL handle_;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    bool valid_ = false;
    DibFormat format_;
};

// Allocates a zeroed movable block and locks it; both undone by the destructor unless released.
class NewDib {
public:
    explicit NewDib(size_t bytes);
    ~NewDib();
    NewDib(const NewDib&) = delete;
    NewDib& operator=(const NewDib&) = delete;
    bool Allocated() const { return handle_ != nullptr; }
    bool Locked() const { return base_ != nullptr; }
    // Locks the block (after a successful allocation).
    bool Lock();
    uint8_t* Base() const { return base_; }
    // Unlocks and hands the block to the caller.
    HGLOBAL Release();

private:
    HGLOBAL handle_ = nullptr;
    uint8_t* base_ = nullptr;
};

}  // namespace grellow
