// The reply to a fax client's information request: 776 bytes, then the address-book file.
//   0   518  cover-page list (names each followed by a blank), zero-terminated
//   518 254  default cover page name, zero-terminated
//   772   4  size of the address-book file, uint32 little-endian; 0 when it cannot be opened
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx {

inline constexpr size_t kFaxInfoReplySize = 776;
inline constexpr size_t kFaxInfoCoverListOffset = 0;
inline constexpr size_t kFaxInfoCoverListSize = 518;
inline constexpr size_t kFaxInfoCoverNameOffset = 518;
inline constexpr size_t kFaxInfoCoverNameSize = 254;
inline constexpr size_t kFaxInfoBookSizeOffset = 772;

using FaxInfoReply = std::array<uint8_t, kFaxInfoReplySize>;

// Texts longer than their slot are cut so the terminator still fits; the bytes after it are zero.
FaxInfoReply BuildFaxInfoReply(std::string_view coverList, std::string_view coverName, uint32_t addressBookSize);

}  // namespace kx
