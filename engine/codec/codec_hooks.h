// Installs the scrambling codec in the relay's hook table (rows whose flags bit 0 is set). The program
// calls it once at start, before the first connection.
#pragma once

namespace kx {

void AddCodecRelayHooks();

}  // namespace kx
