// Where each settings field lives in the registry: key, value name, type and width, in the order the
// exchange visits them.
#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "engine/core/settings.h"

namespace kx {

enum class RegKind : int { String = 1, Binary = 3 };

// One registry value of a settings field. offset is within EngineSettings for the fixed keys, within
// the row for the protocol and forward rows. width is the field's size (the string's array size).
struct SettingsValue {
    const char* name;
    RegKind type;
    size_t offset;
    size_t width;
};

inline constexpr const char* kProductKey = "Software\\Vasker\\Orvane";
inline constexpr const char* kMailServerKey = "Software\\Vasker\\Orvane\\MailServer";
inline constexpr const char* kFaxServerKey = "Software\\Vasker\\Orvane\\FaxServer";
std::string ProtocolRowKey(int row);  // ...\Protocols\Port_%d
std::string ForwardRowKey(int row);   // ...\FwdTable\Table_%d

std::span<const SettingsValue> ProductValues();
std::span<const SettingsValue> ProtocolRowValues();
std::span<const SettingsValue> ForwardRowValues();
std::span<const SettingsValue> MailServerValues();
std::span<const SettingsValue> FaxServerValues();

// Strings are stored cut to this many characters ("StationID": 20).
size_t StoredTextLimit(const SettingsValue& v);

// Clears the record and puts every default.
void ApplySettingsDefaults(EngineSettings& s);
// The first dial-up phonebook entry names the default provider; the dial-up layer installs the lookup.
void SetPhonebookFirstEntryLookup(std::string (*lookup)());
// The cache flags fix-up after every exchange: 0x40 when none of 0x04/0x20/0x40 is set; 0x80 cleared.
uint16_t FixCacheFlags(uint16_t flags);

}  // namespace kx
