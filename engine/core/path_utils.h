// The program directory (the home) and a few file helpers.
#pragma once
#include <cstddef>
#include <string>

namespace kx {

// The home folder without a trailing separator into buffer; its length, or 0 (buffer untouched) when it
// is empty or longer than size - 14, so a caller can always append a name of up to 13 characters.
int GetProgramDirectory(size_t size, char* buffer);
std::string ProgramDirectory();
// Home + "\KestrixWAB.wab" into a 260-byte buffer.
void GetAddressBookPath(char* buffer260);
std::string AddressBookPath();

// Copies source over destination unless both name the same file (same text ignoring ASCII case, or the
// same file on disk). Never changes the caller's strings. 0 on success or when nothing was to be done,
// 1 when a file cannot be opened or a write fails.
int CopyFileIfDifferent(const char* source, const char* destination);
// Removes every entry below dir (symbolic links are removed, never followed), then dir itself; stops at
// the first failure. 0 when dir was removed, else 1.
int DeleteDirectoryTree(const char* dir);

}  // namespace kx
