#include "engine/core/settings_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/settings_layout.h"
#include "engine/tests/support/temp_home.h"
#include "platform/base/record.h"
#include "platform/registry/registry.h"

namespace kx {
namespace {

struct KeyTable {
    std::string key;
    std::span<const SettingsValue> values;
    size_t base;  // offset of the row inside EngineSettings
};

std::vector<KeyTable> AllKeys() {
    std::vector<KeyTable> keys;
    keys.push_back({kProductKey, ProductValues(), 0});
    for (int i = 0; i < kProtocolRows; ++i)
        keys.push_back({ProtocolRowKey(i), ProtocolRowValues(), offsetof(EngineSettings, ProtocolTable) + i * sizeof(ProtocolEntry)});
    for (int i = 0; i < kForwardRows; ++i)
        keys.push_back({ForwardRowKey(i), ForwardRowValues(), offsetof(EngineSettings, ForwardTable) + i * sizeof(ForwardEntry)});
    keys.push_back({kMailServerKey, MailServerValues(), 0});
    keys.push_back({kFaxServerKey, FaxServerValues(), 0});
    return keys;
}

class SettingsExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { reg_.LoadFromText(""); }

    std::vector<uint8_t> Stored(const std::string& key, const char* name, uint32_t* type) {
        RegKey k;
        if (reg_.OpenKey(key, &k) != ERROR_SUCCESS) return {};
        uint32_t size = 0;
        if (reg_.QueryValue(k, name, type, nullptr, &size) != ERROR_SUCCESS) return {};
        std::vector<uint8_t> data(size);
        reg_.QueryValue(k, name, type, data.data(), &size);
        return data;
    }

    void SetRaw(const std::string& key, const char* name, uint32_t type, const void* data, uint32_t size) {
        RegKey k;
        ASSERT_EQ(reg_.CreateKey(key, &k), ERROR_SUCCESS);
        ASSERT_EQ(reg_.SetValue(k, name, type, data, size), ERROR_SUCCESS);
    }

    test::TempHome home_;
    Registry reg_;
};

TEST_F(SettingsExchangeTest, FirstLoadWritesEveryValueWithItsTypeAndWidth) {
    EngineSettings s;
    std::vector<SettingsRepair> repairs;
    ExchangeSettings(1, s, reg_, &repairs);
    EXPECT_TRUE(repairs.empty());  // missing values are not faults

    int values = 0;
    for (const KeyTable& kt : AllKeys()) {
        ASSERT_TRUE(reg_.KeyExists(kt.key)) << kt.key;
        for (const SettingsValue& v : kt.values) {
            uint32_t type = 0;
            std::vector<uint8_t> data = Stored(kt.key, v.name, &type);
            ASSERT_FALSE(data.empty()) << kt.key << " " << v.name;
            const char* field = reinterpret_cast<const char*>(&s) + kt.base + v.offset;
            if (v.type == RegKind::String) {
                EXPECT_EQ(type, REG_SZ) << v.name;
                EXPECT_EQ(data.size(), strnlen(field, v.width) + 1) << v.name;  // text with its NUL
                EXPECT_EQ(std::memcmp(data.data(), field, data.size()), 0) << v.name;
            } else {
                EXPECT_EQ(type, REG_BINARY) << v.name;
                EXPECT_EQ(data.size(), v.width) << v.name;
                EXPECT_EQ(std::memcmp(data.data(), field, v.width), 0) << v.name;
            }
            ++values;
        }
    }
    EXPECT_EQ(values, 21 + 20 * 7 + 30 * 9 + 9 + 14);

    // Widths the stored formats fix.
    uint32_t type = 0;
    EXPECT_EQ(Stored(ForwardRowKey(3), "type", &type).size(), 2u);
    EXPECT_EQ(Stored(ForwardRowKey(3), "flush", &type).size(), 1u);
    EXPECT_EQ(Stored(ProtocolRowKey(0), "flags", &type).size(), 2u);
    EXPECT_EQ(Stored(kProductKey, "Retry call", &type).size(), 1u);
    EXPECT_EQ(Stored(kProductKey, "Flags", &type).size(), 2u);
    EXPECT_EQ(Stored(kProductKey, "Kbytes cache", &type).size(), 4u);
    EXPECT_EQ(Stored(kFaxServerKey, "TimeOutSend", &type).size(), 2u);

    // A second load finds everything and writes nothing.
    std::string before = reg_.ToText();
    EngineSettings again;
    ExchangeSettings(1, again, reg_);
    EXPECT_EQ(reg_.ToText(), before);
}

TEST_F(SettingsExchangeTest, DefaultRowsAndValues) {
    EngineSettings s;
    ExchangeSettings(1, s, reg_);
    struct Row {
        const char* sign;
        uint32_t port, type;
    } rows[] = {{"http", 80, 0x20001},  {"https", 443, 0x24000}, {"telnet", 23, 0x20002}, {"pop3", 110, 0x20004},
                {"ftp", 21, 0x20008},   {"smtp", 25, 0x20010},   {"nntp", 119, 0x20020},  {"icq", 4000, 0x10040},
                {"socks", 1080, 0x20080}, {"dns", 53, 0x10100},  {"irc", 6667, 0x20400},  {"real audio", 7070, 0x20800},
                {"imap", 143, 0x22000}, {"fax", 1971, 0x28000}};
    for (int i = 0; i < 14; ++i) {
        const ProtocolEntry& p = s.ProtocolTable[i];
        EXPECT_EQ(FieldText(p.sign), rows[i].sign);
        EXPECT_EQ(p.from_cli, rows[i].port);
        EXPECT_EQ(p.to_srv, rows[i].port);
        EXPECT_EQ(p.type, rows[i].type);
        EXPECT_EQ(p.flags, 2);
        EXPECT_EQ(p.to_srv_name[0] != 0, i == 7) << i;
    }
    for (int i = 14; i < 20; ++i) EXPECT_EQ(s.ProtocolTable[i].from_cli, 0u);
    EXPECT_EQ(s.Timeout, 5u);
    EXPECT_EQ(s.RetryCall, 1);
    EXPECT_EQ(s.Flags, 1);
    EXPECT_EQ(s.FlagsCache, 0x5B);
    EXPECT_EQ(s.KbytesCache, 51200u);
    EXPECT_EQ(s.timeout_conn, 60);
    EXPECT_EQ(s.timeout_att, 10);
    EXPECT_EQ(s.connectTimeout, 120);
    EXPECT_EQ(FieldText(s.MailDalle), "00:00");
    EXPECT_EQ(FieldText(s.MailAlle), "23:59");
    EXPECT_EQ(FieldText(s.ComName), "COM1");
    EXPECT_EQ(FieldText(s.ModemName), "GCLASS1(SFC)");
    EXPECT_EQ(FieldText(s.FileIni), "VaskerFax1.ini");
    EXPECT_EQ(FieldText(s.CoverName), "CoverPage1");
    EXPECT_EQ(FieldText(s.MailCommand), "posta mail email messaggi ");
    EXPECT_EQ(s.WebMailClient, 1);
    EXPECT_EQ(s.TimeOutSend, 15);
    EXPECT_EQ(s.Attempt, 1);
    EXPECT_EQ(FieldText(s.PathLogFile).substr(0, home_.Dir().size()), home_.Dir());
    EXPECT_EQ(FieldText(s.PathLogFile).substr(FieldText(s.PathLogFile).size() - 4), ".log");
    EXPECT_EQ(FieldText(s.AddressBookPath), home_.Path("KestrixWAB.wab"));
}

// Fills every stored field with a pattern of its own width; texts at their longest stored length.
void FillDistinct(EngineSettings& s) {
    int seed = 1;
    for (const KeyTable& kt : AllKeys()) {
        for (const SettingsValue& v : kt.values) {
            char* field = reinterpret_cast<char*>(&s) + kt.base + v.offset;
            if (v.type == RegKind::String) {
                size_t len = StoredTextLimit(v);
                for (size_t i = 0; i < len; ++i) field[i] = static_cast<char>('A' + (seed + i) % 26);
                std::memset(field + len, 0, v.width - len);
            } else {
                for (size_t i = 0; i < v.width; ++i) field[i] = static_cast<char>(seed * 7 + i * 13 + 1);
            }
            ++seed;
        }
    }
    SetFieldText(s.ComName, "COM7");
    s.FlagsCache = 0x0041;  // a value the fix-up keeps
}

TEST_F(SettingsExchangeTest, RoundTripOfEveryFieldWidth) {
    EngineSettings out;
    ApplySettingsDefaults(out);
    FillDistinct(out);
    EngineSettings stored = out;
    ExchangeSettings(0, stored, reg_);
    EngineSettings in;
    std::vector<SettingsRepair> repairs;
    ExchangeSettings(1, in, reg_, &repairs);
    EXPECT_TRUE(repairs.empty());
    for (const KeyTable& kt : AllKeys()) {
        for (const SettingsValue& v : kt.values) {
            const char* a = reinterpret_cast<const char*>(&out) + kt.base + v.offset;
            const char* b = reinterpret_cast<const char*>(&in) + kt.base + v.offset;
            EXPECT_EQ(std::memcmp(a, b, v.width), 0) << kt.key << " " << v.name;
        }
    }
}

TEST_F(SettingsExchangeTest, FullLengthTextReadsBack) {
    // The store writes 254 characters and the NUL; the load has room for all of it.
    EngineSettings s;
    ExchangeSettings(1, s, reg_);
    std::string longest(254, 'h');
    SetFieldText(s.hostname, longest);
    std::string station(20, '9');
    SetFieldText(s.StationID, station);
    ExchangeSettings(0, s, reg_);
    EngineSettings back;
    ExchangeSettings(1, back, reg_);
    EXPECT_EQ(FieldText(back.hostname), longest);
    EXPECT_EQ(FieldText(back.StationID), station);
}

TEST_F(SettingsExchangeTest, TextsAreCutWhenStored) {
    EngineSettings s;
    ExchangeSettings(1, s, reg_);
    std::memset(s.PathLogFile, 'p', 259);
    s.PathLogFile[259] = 0;
    std::memset(s.StationID, 's', 21);  // not even terminated
    ExchangeSettings(0, s, reg_);
    EXPECT_EQ(strnlen(s.PathLogFile, 260), 254u);
    EXPECT_EQ(strnlen(s.StationID, 21), 20u);
    uint32_t type = 0;
    EXPECT_EQ(Stored(kProductKey, "Path log file", &type).size(), 255u);
    EXPECT_EQ(Stored(kFaxServerKey, "StationID", &type).size(), 21u);
}

TEST_F(SettingsExchangeTest, EmptyComNameLoadsAsCom1AndIsStoredBack) {
    SetRaw(kFaxServerKey, "ComName", REG_SZ, "", 1);
    EngineSettings s;
    ExchangeSettings(1, s, reg_);
    EXPECT_EQ(FieldText(s.ComName), "COM1");
    uint32_t type = 0;
    EXPECT_EQ(Stored(kFaxServerKey, "ComName", &type), std::vector<uint8_t>{0});  // not written by the load
    ExchangeSettings(0, s, reg_);
    std::vector<uint8_t> com = Stored(kFaxServerKey, "ComName", &type);
    EXPECT_EQ(std::string(com.begin(), com.end()), std::string("COM1", 5));
}

TEST_F(SettingsExchangeTest, CacheFlagsFixUpInMemoryOnly) {
    struct Case {
        uint16_t stored, loaded;
    } cases[] = {{0x0081, 0x0041}, {0x00A5, 0x0025}, {0x005B, 0x005B}, {0x0000, 0x0040}, {0x00FF, 0x007F}};
    for (const Case& c : cases) {
        SetRaw(kProductKey, "flags cache", REG_BINARY, &c.stored, 2);
        EngineSettings s;
        ExchangeSettings(1, s, reg_);
        EXPECT_EQ(s.FlagsCache, c.loaded) << std::hex << c.stored;
        uint32_t type = 0;
        std::vector<uint8_t> raw = Stored(kProductKey, "flags cache", &type);
        ASSERT_EQ(raw.size(), 2u);
        EXPECT_EQ(GetU16LE(raw.data(), 0), c.stored);  // the registry keeps what it had
    }
}

TEST_F(SettingsExchangeTest, UnusableValuesGetTheirDefaultsAndAreNamed) {
    EngineSettings s;
    ExchangeSettings(1, s, reg_);
    std::string tooLong(300, 'x');
    SetRaw(kProductKey, "DNS server", REG_SZ, (tooLong + '\0').data(), 301);
    SetRaw(kProductKey, "Timeout", REG_SZ, "ten", 4);                  // text where a number belongs
    uint16_t shortValue = 7;
    SetRaw(kProductKey, "Kbytes cache", REG_BINARY, &shortValue, 2);  // 2 bytes of a 4-byte field
    uint32_t wide = 0x1234;
    SetRaw(ForwardRowKey(2), "type", REG_BINARY, &wide, 4);           // 4 bytes of a 2-byte field
    SetRaw(kMailServerKey, "hostname", REG_SZ, "abc", 3);             // no terminator
    SetRaw(kFaxServerKey, "Prefix", REG_BINARY, "0", 1);              // binary where text belongs
    uint32_t port = 8080;
    SetRaw(ProtocolRowKey(0), "from_cli", REG_BINARY, &port, 4);      // a good value among them

    EngineSettings in;
    std::vector<SettingsRepair> repairs;
    ExchangeSettings(1, in, reg_, &repairs);
    EXPECT_EQ(FieldText(in.DNSServer), "");
    EXPECT_EQ(in.Timeout, 5u);
    EXPECT_EQ(in.KbytesCache, 51200u);
    EXPECT_EQ(in.ForwardTable[2].type, 0);
    EXPECT_EQ(FieldText(in.hostname), FieldText(s.hostname));
    EXPECT_EQ(FieldText(in.Prefix), "");
    EXPECT_EQ(in.ProtocolTable[0].from_cli, 8080u);

    std::vector<std::string> named;
    for (const SettingsRepair& r : repairs) named.push_back(r.name);
    EXPECT_EQ(named, (std::vector<std::string>{"DNS server", "Timeout", "Kbytes cache", "type", "hostname", "Prefix"}));
    // Each was written back with its default, so the next load is clean.
    std::vector<SettingsRepair> again;
    EngineSettings third;
    ExchangeSettings(1, third, reg_, &again);
    EXPECT_TRUE(again.empty());
    uint32_t type = 0;
    EXPECT_EQ(Stored(kProductKey, "Kbytes cache", &type).size(), 4u);
    EXPECT_EQ(Stored(ForwardRowKey(2), "type", &type).size(), 2u);
}

TEST_F(SettingsExchangeTest, HandEditedFileWithGarbageLoadsTheRest) {
    reg_.LoadFromText(
        "garbage before any key\n"
        "[Software\\Vasker\\Orvane]\n"
        "\"DNS server\"=\"10.1.2.3\"\n"
        "this line is garbage\n"
        "\"Timeout\"=hex:1e,00,00,00\n"
        "\"Flags\"=hex:zz,00\n"
        "\"Retry call\"=hex:03\n"
        "[Software\\Vasker\\Orvane\\Protocols\\Port_0]\n"
        "\"from_cli\"=hex:90,1f,00,00\n"
        "\"sign\"=\"web\n");
    EXPECT_FALSE(reg_.LoadProblems().empty());
    EngineSettings s;
    ExchangeSettings(1, s, reg_);
    EXPECT_EQ(FieldText(s.DNSServer), "10.1.2.3");
    EXPECT_EQ(s.Timeout, 30u);
    EXPECT_EQ(s.Flags, 1);  // its line did not load: the default
    EXPECT_EQ(s.RetryCall, 3);
    EXPECT_EQ(s.ProtocolTable[0].from_cli, 8080u);
    EXPECT_EQ(FieldText(s.ProtocolTable[0].sign), "http");
}

}  // namespace
}  // namespace kx
