// Little-endian access to fixed-width stored and wire records, and bounded text fields.
// Records are byte arrays (or structs of byte-sized fields) with static_assert'ed offsets; these
// helpers read and write their numbers whatever the host order, and never run past a field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kx {

inline uint8_t GetU8(const void* rec, size_t off) { return static_cast<const uint8_t*>(rec)[off]; }

inline uint16_t GetU16LE(const void* rec, size_t off) {
    const uint8_t* p = static_cast<const uint8_t*>(rec) + off;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t GetU32LE(const void* rec, size_t off) {
    const uint8_t* p = static_cast<const uint8_t*>(rec) + off;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t GetI32LE(const void* rec, size_t off) { return static_cast<int32_t>(GetU32LE(rec, off)); }
inline int16_t GetI16LE(const void* rec, size_t off) { return static_cast<int16_t>(GetU16LE(rec, off)); }

inline uint64_t GetU64LE(const void* rec, size_t off) {
    return static_cast<uint64_t>(GetU32LE(rec, off)) | (static_cast<uint64_t>(GetU32LE(rec, off + 4)) << 32);
}

inline void PutU8(void* rec, size_t off, uint8_t v) { static_cast<uint8_t*>(rec)[off] = v; }

inline void PutU16LE(void* rec, size_t off, uint16_t v) {
    uint8_t* p = static_cast<uint8_t*>(rec) + off;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32LE(void* rec, size_t off, uint32_t v) {
    uint8_t* p = static_cast<uint8_t*>(rec) + off;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void PutI32LE(void* rec, size_t off, int32_t v) { PutU32LE(rec, off, static_cast<uint32_t>(v)); }
inline void PutI16LE(void* rec, size_t off, int16_t v) { PutU16LE(rec, off, static_cast<uint16_t>(v)); }

inline void PutU64LE(void* rec, size_t off, uint64_t v) {
    PutU32LE(rec, off, static_cast<uint32_t>(v));
    PutU32LE(rec, off + 4, static_cast<uint32_t>(v >> 32));
}

// Text of a fixed char field: up to the first NUL, never past fieldSize (an unterminated field
// read from disk or the wire yields all fieldSize bytes, not a run into the next field).
inline std::string_view FieldText(const void* field, size_t fieldSize) {
    const char* p = static_cast<const char*>(field);
    const void* nul = std::memchr(p, 0, fieldSize);
    return std::string_view(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : fieldSize);
}

// Copies text into a fixed char field of fieldSize bytes: cut to fieldSize - 1 bytes, terminated,
// the rest of the field zero-filled (so stored records carry no stale bytes). Returns the bytes copied.
inline size_t SetFieldText(void* field, size_t fieldSize, std::string_view text) {
    if (fieldSize == 0) return 0;
    size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    char* p = static_cast<char*>(field);
    std::memcpy(p, text.data(), n);
    std::memset(p + n, 0, fieldSize - n);
    return n;
}

// Forces a terminating NUL into the last byte of a char field just read from outside.
inline void TerminateField(void* field, size_t fieldSize) {
    if (fieldSize) static_cast<char*>(field)[fieldSize - 1] = '\0';
}

template <size_t N>
inline std::string_view FieldText(const char (&field)[N]) { return FieldText(field, N); }
template <size_t N>
inline size_t SetFieldText(char (&field)[N], std::string_view text) { return SetFieldText(field, N, text); }
template <size_t N>
inline void TerminateField(char (&field)[N]) { TerminateField(field, N); }

}  // namespace kx
