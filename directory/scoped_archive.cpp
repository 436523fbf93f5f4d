/*
 * Fixed-width values pass through a 4-byte little-endian buffer into the raw byte calls, which
 * share one position; each call in the wrong mode throws BadData.
 */
#include "directory/scoped_archive.h"

#include <cstring>

#include "platform/base/record.h"

namespace kx {

void ScopedArchive::PutI32(int32_t v) {
    uint8_t b[4];
    PutI32LE(b, 0, v);
    PutBytes(b, 4);
}

void ScopedArchive::PutBytes(const void* data, size_t n) {
    if (!out_) throw ArchiveError(ArchiveError::BadData);
    const auto* p = static_cast<const uint8_t*>(data);
    out_->insert(out_->end(), p, p + n);
    pos_ += n;
}

int32_t ScopedArchive::GetI32() {
    uint8_t b[4];
    GetBytes(b, 4);
    return GetI32LE(b, 0);
}

void ScopedArchive::GetBytes(void* data, size_t n) {
    if (mode_ != Load) throw ArchiveError(ArchiveError::BadData);
    // Comparing with the remaining count rather than pos_ + n cannot overflow; asking for 4 bytes
    // with 3 left throws EndOfFile.
    if (n > in_.size() - pos_) throw ArchiveError(ArchiveError::EndOfFile);
    std::memcpy(data, in_.data() + pos_, n);
    pos_ += n;
}

}  // namespace kx
