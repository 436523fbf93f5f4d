// Installs the local web server in the relay's hook table: requests on an HTTP row addressed to this
// machine are answered from "HTTPsrv" in the home. The program calls it once at start.
#pragma once

namespace kx {

void AddLocalHttpRelayHooks();

}  // namespace kx
