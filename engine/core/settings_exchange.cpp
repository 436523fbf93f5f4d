/*
 * Moves the settings record to and from the registry value by value. Mode 1 loads from the
 * registry, and any other mode stores. ExchangeSettings walks the product key, one key per
 * protocol row and per forward row, then the mail and fax keys. Each value goes through
 * RegValueExchange: a load that is refused is reported as a repair and answered by writing the
 * current field back. Text fields always leave the exchange terminated within their stored limit.
 */
#include "engine/core/settings_exchange.h"

#include <cstring>
#include <vector>

#include "platform/registry/registry.h"

namespace kx {
namespace {

// repairs may be null, in which case problems are not recorded.
void Repair(std::vector<SettingsRepair>* repairs, const std::string& key, const char* name, std::string reason) {
    if (repairs) repairs->push_back({key, name, std::move(reason)});
}

long StoreField(Registry& reg, const RegKey& key, const char* name, RegKind type, void* buffer, size_t width) {
    if (type == RegKind::String) {
        const char* text = static_cast<const char*>(buffer);
        // strnlen is bounded by the field width, so text without a terminator in its field is
        // still stored with exactly one NUL added.
        size_t len = strnlen(text, width);
        std::string withNul(text, len);
        withNul.push_back('\0');
        return reg.SetValue(key, name, REG_SZ, withNul.data(), static_cast<uint32_t>(withNul.size()));
    }
    return reg.SetValue(key, name, REG_BINARY, buffer, static_cast<uint32_t>(width));
}

// Checks what the registry holds before it replaces the field: a value of the wrong type, of another
// width than a number field, longer than the field, or text without its terminator is refused.
bool LoadField(Registry& reg, const RegKey& key, const char* name, RegKind type, void* buffer, size_t width,
               std::string* problem, bool* missing) {
    uint32_t storedType = REG_NONE;
    uint32_t size = 0;
    // The first query passes no buffer and only learns the stored type and size. A missing value
    // is reported to the caller through missing and is not treated as a problem.
    long rc = reg.QueryValue(key, name, &storedType, nullptr, &size);
    *missing = rc == ERROR_FILE_NOT_FOUND;
    if (rc != ERROR_SUCCESS) {
        if (!*missing) *problem = "unreadable (error " + std::to_string(rc) + ")";
        return false;
    }
    const uint32_t wanted = type == RegKind::String ? REG_SZ : REG_BINARY;
    if (storedType != wanted) {
        *problem = type == RegKind::String ? "not a text value" : "not a binary value";
        return false;
    }
    // Binary fields must match exactly. Example: a 4-byte field that holds 2 stored bytes is
    // refused.
    if (type == RegKind::Binary && size != width) {
        *problem = std::to_string(size) + " bytes where " + std::to_string(width) + " belong";
        return false;
    }
    std::vector<uint8_t> room(width);
    size = static_cast<uint32_t>(width);
    rc = reg.QueryValue(key, name, &storedType, room.data(), &size);
    // ERROR_MORE_DATA means the text needs more than width bytes, and size then carries the length
    // it needs.
    if (rc == ERROR_MORE_DATA) {
        *problem = "longer than its field (" + std::to_string(size) + " bytes, room " + std::to_string(width) + ")";
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        *problem = "unreadable (error " + std::to_string(rc) + ")";
        return false;
    }
    if (type == RegKind::String) {
        if (size == 0 || std::memchr(room.data(), 0, size) == nullptr) {
            *problem = "text without its terminator";
            return false;
        }
        // The field is cleared before the copy, so bytes of an older, longer text do not remain
        // after the new terminator.
        std::memset(buffer, 0, width);
    }
    std::memcpy(buffer, room.data(), size);
    return true;
}

void CutText(void* buffer, size_t width, size_t limit) {
    char* text = static_cast<char*>(buffer);
    // width must be at least 1. Example: with width 255 and limit 20, bytes 20 and 254 become NUL.
    if (limit < width) text[limit] = '\0';
    text[width - 1] = '\0';
}

void ExchangeKey(int mode, Registry& reg, const std::string& path, std::span<const SettingsValue> values, void* base,
                 std::vector<SettingsRepair>* repairs) {
    RegKey key;
    // A key that cannot be opened or created is skipped as a whole, and its fields keep their
    // current values.
    if (reg.CreateKey(path, &key) != ERROR_SUCCESS) return;
    for (const SettingsValue& v : values) {
        RegValueExchange(mode, v.type, reg, path, v.name, static_cast<char*>(base) + v.offset, v.width,
                         StoredTextLimit(v), repairs);
        if (mode == 1 && v.type == RegKind::String && path == kFaxServerKey && std::strcmp(v.name, "ComName") == 0) {
            char* com = static_cast<char*>(base) + v.offset;
            // An empty port name after loading falls back to "COM1".
            if (com[0] == '\0') std::strcpy(com, "COM1");
        }
    }
}

}  // namespace

void RegValueExchange(int mode, RegKind type, Registry& registry, const std::string& path, const char* name,
                      void* buffer, size_t width, size_t textLimit, std::vector<SettingsRepair>* repairs) {
    RegKey key;
    if (registry.CreateKey(path, &key) != ERROR_SUCCESS) return;
    if (mode == 1) {
        std::string problem;
        bool missing = false;
        if (!LoadField(registry, key, name, type, buffer, width, &problem, &missing)) {
            // A missing value is written silently. A refused one is reported, and then the field's
            // current content (the default on load) is cut and stored back over it.
            if (!missing) Repair(repairs, path, name, problem);
            if (type == RegKind::String) CutText(buffer, width, textLimit);
            StoreField(registry, key, name, type, buffer, width);
        }
    } else {
        if (type == RegKind::String) CutText(buffer, width, textLimit);
        StoreField(registry, key, name, type, buffer, width);
    }
    // The final cut also applies to a text that loaded in full, so a field never leaves longer
    // than textLimit.
    if (type == RegKind::String) CutText(buffer, width, textLimit);
}

void ExchangeSettings(int mode, EngineSettings& record, Registry& registry, std::vector<SettingsRepair>* repairs) {
    // Defaults are filled in first, so values missing from the registry keep them and get written
    // back with them.
    if (mode == 1) ApplySettingsDefaults(record);
    RegistryBatch batch(registry);
    ExchangeKey(mode, registry, kProductKey, ProductValues(), &record, repairs);
    for (int i = 0; i < kProtocolRows; ++i)
        ExchangeKey(mode, registry, ProtocolRowKey(i), ProtocolRowValues(), &record.ProtocolTable[i], repairs);
    for (int i = 0; i < kForwardRows; ++i)
        ExchangeKey(mode, registry, ForwardRowKey(i), ForwardRowValues(), &record.ForwardTable[i], repairs);
    ExchangeKey(mode, registry, kMailServerKey, MailServerValues(), &record, repairs);
    ExchangeKey(mode, registry, kFaxServerKey, FaxServerValues(), &record, repairs);
    // FlagsCache passes through FixCacheFlags in both modes, after all keys are done.
    record.FlagsCache = FixCacheFlags(record.FlagsCache);
}

}  // namespace kx
