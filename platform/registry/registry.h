// The configuration registry (the machine key HKEY_LOCAL_MACHINE and everything under it), kept in one
// text file, <home>/Kestrix.reg, in the registry-export format:
//
//   [Software\Vasker\Orvane\Protocols\Port_0]
//   "sign"="http"
//   "from_cli"=hex:50,00,00,00
//
// Key paths and value names compare without case (the first spelling is kept). A REG_SZ value holds its
// terminating NUL in memory and is written as "text"; any value the text form cannot carry exactly
// (no single trailing NUL, control bytes, another type) is written as hex(N):.. so every byte survives.
// Every change rewrites the file atomically (mode 0600: it holds mail passwords), unless a batch is
// open, which writes once at its end. All calls are thread-safe.
//
// Results are Win32 error codes (platform/base/errors.h): ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (2),
// ERROR_MORE_DATA (234), ERROR_NO_MORE_ITEMS (259), ERROR_KEY_DELETED (1018), ERROR_CANTWRITE (1013),
// ERROR_INVALID_PARAMETER (87), ERROR_INVALID_HANDLE (6).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/nocase.h"

namespace kx {

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

class Registry;

// An open key: the registry it belongs to and its path under HKEY_LOCAL_MACHINE. Copyable; closing
// only forgets it. A key deleted while open answers ERROR_KEY_DELETED.
struct RegKey {
    Registry* registry = nullptr;
    std::string path;
    bool IsOpen() const { return registry != nullptr; }
};

// One thing wrong in a loaded file. The line is skipped (kept as it is in the file when it is
// rewritten), the rest of the file loads.
struct RegLoadProblem {
    int line = 0;            // 1-based line number in the file (0: the file as a whole)
    std::string key;         // key the line sits under ("" before the first key)
    std::string valueName;   // value name when the line names one
    std::string reason;      // what is wrong
    std::string text;        // the line as it is in the file
    std::string ToString() const;  // one log line: "line 12 [key] "name": reason: text"
};

class Registry {
public:
    Registry();   // empty and in memory only until Open
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Binds to the file and loads it, replacing what was in memory. A missing file is an empty
    // registry (the file appears with the first change). A file that exists but cannot be read leaves
    // the registry empty and never overwritten (changes stay in memory), and returns false.
    // Problems found in the file are in LoadProblems().
    bool Open(const std::string& path);
    // Loads the registry from text, in memory only (no file). For tests and tools.
    void LoadFromText(std::string_view text);
    std::string Path() const;
    std::vector<RegLoadProblem> LoadProblems() const;
    // The file's text for the current content.
    std::string ToText() const;

    // The process registry: bound to HomePath("Kestrix.reg") on first use unless Open was called first.
    static Registry& Default();

    // Path under HKEY_LOCAL_MACHINE ('\' separated; "" = the machine key). Creates missing ancestors.
    long CreateKey(std::string_view path, RegKey* out);
    // ERROR_FILE_NOT_FOUND when the key does not exist.
    long OpenKey(std::string_view path, RegKey* out);
    long CloseKey(RegKey& key);
    // Deletes the key with its values and every key below it.
    long DeleteKey(std::string_view path);
    bool KeyExists(std::string_view path) const;

    // As the Win32 call: missing -> ERROR_FILE_NOT_FOUND; data == nullptr -> *size = stored size, success;
    // stored size > *size -> ERROR_MORE_DATA, *size = stored size, data untouched; else the stored
    // bytes are copied (bytes past them untouched), *size = stored size. type may be nullptr.
    long QueryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
    // Stores size bytes as given (a REG_SZ caller passes its text with the NUL). Setting a value to
    // what it already holds writes nothing. ERROR_CANTWRITE when the file could not be written (the
    // change stays in memory and the next write carries it).
    long SetValue(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size);
    long DeleteValue(const RegKey& key, std::string_view name);

    // Subkey names (one level below key), in name order; ERROR_NO_MORE_ITEMS past the end.
    long EnumKey(const RegKey& key, uint32_t index, std::string* name) const;
    // Values in the order they were first set; ERROR_NO_MORE_ITEMS past the end.
    long EnumValue(const RegKey& key, uint32_t index, std::string* name, uint32_t* type,
                   std::vector<uint8_t>* data) const;

    // Convenience for text values: the text up to the first NUL; false when missing or not REG_SZ.
    bool GetString(const RegKey& key, std::string_view name, std::string* out) const;
    long SetString(const RegKey& key, std::string_view name, std::string_view text);

    // Batches nest; the file is written once, when the outermost batch ends (if anything changed).
    void BeginBatch();
    long EndBatch();
    // Writes the file now if something is not yet written.
    long Flush();

    struct Impl;

private:
    long WriteIfDue();  // caller holds mu_
    mutable std::recursive_mutex mu_;
    std::unique_ptr<Impl> impl_;
};

// Defers the file write of every change in its scope to one write at its end.
class RegistryBatch {
public:
    explicit RegistryBatch(Registry& reg = Registry::Default()) : reg_(reg) { reg_.BeginBatch(); }
    ~RegistryBatch() { reg_.EndBatch(); }
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;

private:
    Registry& reg_;
};

// Win32-shaped calls. Create/Open/Delete act on Registry::Default(); the others on the key's registry.
long RegCreateKey(std::string_view pathUnderHklm, RegKey* out);
long RegOpenKey(std::string_view pathUnderHklm, RegKey* out);
long RegDeleteKey(std::string_view pathUnderHklm);
long RegCloseKey(RegKey& key);
long RegQueryValue(const RegKey& key, std::string_view name, uint32_t* type, void* data, uint32_t* size);
long RegSetValue(const RegKey& key, std::string_view name, uint32_t type, const void* data, uint32_t size);
long RegDeleteValue(const RegKey& key, std::string_view name);
long RegEnumKey(const RegKey& key, uint32_t index, std::string* name);
long RegEnumValue(const RegKey& key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data);

}  // namespace kx
