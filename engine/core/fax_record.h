// The queued fax job record as the engine core sees it: a flat 3524-byte block, the record of fax.db.
// The fax topic defines its fields; until its header exists the core treats the record as opaque bytes.
#pragma once
#include <cstddef>

#if __has_include("engine/fax/fax_client_info.h")
#include "engine/fax/fax_client_info.h"
#else
#include <cstdint>
namespace kx {
struct fax_client_info {
    uint8_t raw[3524];
};
}  // namespace kx
#endif

namespace kx {
constexpr size_t kFaxClientInfoSize = 3524;
static_assert(sizeof(fax_client_info) == kFaxClientInfoSize);
}  // namespace kx
