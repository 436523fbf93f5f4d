// Sizes, limits and thread messages of the relay pair.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/msg/message.h"

namespace kx {

// Data moves in chunks of at most this many bytes.
constexpr int kRelayChunk = 4096;
// One read notification takes up to this many chunks while they come full, and the queued bytes go out
// in sends of up to kSendBlock bytes, so bulk data costs few system calls per megabyte.
constexpr int kChunksPerWake = 16;
constexpr size_t kSendBlock = 64 * 1024;
// A side stops reading while its partner has this much queued for sending, and reads again once the
// partner's queue is below the low mark, so a fast sender cannot fill memory.
constexpr size_t kQueueHighWater = 1024 * 1024;
constexpr size_t kQueueLowWater = 256 * 1024;
// The outbound connect (name lookup included) gives up after this long.
constexpr int kConnectTimeoutMs = 20000;
// A connection being closed waits this long for the client's own close before it is dropped.
constexpr uint32_t kCloseLingerMs = 10000;
// The acceptor waits this long for a relay thread to take its connection.
constexpr uint32_t kThreadStartTimeoutMs = 10000;
// Relay threads run with a modest stack: two of them per connection.
constexpr size_t kRelayThreadStack = 512 * 1024;

// Thread messages of the relay threads.
constexpr uint32_t kMsgStop = 1127;
constexpr uint32_t kMsgStart = 1128;
constexpr uint32_t kMsgCloseNow = 1130;
// The partner's queue drained: read again.
constexpr uint32_t kMsgResumeRead = WM_APP + 0x121;

// The row index of an FTP data connection.
constexpr int kFtpDataRow = 255;

}  // namespace kx
