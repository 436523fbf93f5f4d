// The home: the folder that stands for "the program's directory" (registry file, data file, mail,
// cache, fax folders, default log), and the one helper that turns Windows-style relative literals
// into paths under a base folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// --home DIR (cliValue), else $KESTRIX_HOME, else /var/lib/kestrix for root, else
// $HOME/.local/share/kestrix. Pure: creates nothing. Empty values count as absent.
std::string ResolveHomeDir(const std::optional<std::string>& cliValue = std::nullopt);

// The process home. Until SetHomeDir is called, HomeDir() is ResolveHomeDir() (no folder created).
// Trailing slashes are dropped ("/" stays "/").
void SetHomeDir(const std::string& dir);
std::string HomeDir();

// Joins base with a relative path written with '\' or '/' separators: "\Cache\database.db" under
// "/h" gives "/h/Cache/database.db"; empty components are dropped; "." and ".." components are kept
// as they are (callers that take names from the network check them first).
std::string JoinPath(std::string_view base, std::string_view winRelative);
// JoinPath(HomeDir(), winRelative).
std::string HomePath(std::string_view winRelative);

}  // namespace kx
