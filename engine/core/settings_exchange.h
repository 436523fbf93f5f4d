// Loading and storing the settings record value by value in the registry.
#pragma once
#include <string>
#include <vector>

#include "engine/core/settings.h"
#include "engine/core/settings_layout.h"

namespace kx {

class Registry;

// A value found unusable on load (wrong type, wrong width, too long, unterminated text); its default
// was kept and written back.
struct SettingsRepair {
    std::string key;
    std::string name;
    std::string reason;
};

// mode 1 = load into record (cleared, defaults, then each value; a missing or unusable value is written
// back with its default); mode 0 = store every value of record. Strings are cut to 254 characters
// ("StationID": 20) in memory. The cache flags fix-up follows in both modes. Registry failures are
// silent: the record keeps its defaults and the next store tries again.
void ExchangeSettings(int mode, EngineSettings& record, Registry& registry,
                      std::vector<SettingsRepair>* repairs = nullptr);

// The one primitive: exchange a field of width bytes. type 1 string, 3 binary.
void RegValueExchange(int mode, RegKind type, Registry& registry, const std::string& key, const char* name,
                      void* buffer, size_t width, size_t textLimit, std::vector<SettingsRepair>* repairs);

}  // namespace kx
