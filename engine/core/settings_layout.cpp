/*
 * Describes where each settings field is stored. Five tables of SettingsValue rows are built from
 * offsetof and sizeof, one table per registry key: the product key, one protocol row, one forward
 * row, the mail server key and the fax server key. Each table is handed out as a span in the order
 * the exchange visits its values, and the row keys are formatted per row index under the product
 * key. ApplySettingsDefaults zeroes the record and fills in the built-in values, including the
 * default protocol rows. FixCacheFlags normalises the cache flags after each exchange.
 */
#include "engine/core/settings_layout.h"

#include <cstdio>
#include <cstring>

#include "engine/core/event_log.h"
#include "engine/core/path_utils.h"
#include "platform/base/record.h"

namespace kx {

// Fixed-key rows take offset and width from EngineSettings, so a string's width is its whole char
// array, including room for the terminator.
#define KX_S(name, field) {name, RegKind::String, offsetof(EngineSettings, field), sizeof(EngineSettings::field)}
#define KX_B(name, field) {name, RegKind::Binary, offsetof(EngineSettings, field), sizeof(EngineSettings::field)}
// Row macros take the row type T, so offsets count from the start of one ProtocolEntry or
// ForwardEntry, not from the start of the record.
#define KX_RS(T, name, field) {name, RegKind::String, offsetof(T, field), sizeof(T::field)}
#define KX_RB(T, name, field) {name, RegKind::Binary, offsetof(T, field), sizeof(T::field)}

namespace {

// Values under kProductKey; the order of this table is the order in which values are read and
// written.
const SettingsValue kProduct[] = {
    KX_B("MaxSocket AutoRefresh", MaxSocketAutoRefresh),
    KX_S("Provider Name", ProviderName),
    KX_S("DNS server", DNSServer),
    KX_S("SMTP server", SMTPServer),
    KX_S("NEWS server", NEWSServer),
    KX_S("Path log file", PathLogFile),
    KX_S("Path Log Analyzer", PathLogAnalyzer),
    KX_S("Path App Satellite", PathAppSatellite),
    KX_B("Timeout", Timeout),
    KX_B("Flags", Flags),
    KX_B("Retry call", RetryCall),
    KX_B("intranet_first", intranet_first),
    KX_B("intranet_last", intranet_last),
    KX_B("intranet_mask", intranet_mask),
    KX_B("flags cache", FlagsCache),
    KX_B("max days cache", MaxDaysCache),
    KX_B("hours cache", HoursCache),
    KX_B("Kbytes cache", KbytesCache),
    KX_S("Mail command", MailCommand),
    KX_B("Web Mail Client", WebMailClient),
    KX_B("DNS Msg", DNSMsg),
};

// One protocol table row, stored under ProtocolRowKey(row) with these offsets applied to
// ProtocolTable[row].
const SettingsValue kProtocolRow[] = {
    KX_RS(ProtocolEntry, "sign", sign),
    KX_RB(ProtocolEntry, "to_srv", to_srv),
    KX_RB(ProtocolEntry, "from_cli", from_cli),
    KX_RB(ProtocolEntry, "type", type),
    KX_RB(ProtocolEntry, "flags", flags),
    KX_RS(ProtocolEntry, "descr", descr),
    KX_RS(ProtocolEntry, "to_srv_name", to_srv_name),
};

// One forward table row, stored under ForwardRowKey(row); every value except send_to is binary.
const SettingsValue kForwardRow[] = {
    KX_RB(ForwardEntry, "lst_indi", lst_indi),
    KX_RB(ForwardEntry, "lst_port", lst_port),
    KX_RB(ForwardEntry, "type", type),
    KX_RB(ForwardEntry, "flush", flush),
    KX_RB(ForwardEntry, "port_to", port_to),
    KX_RB(ForwardEntry, "range_first", range_first),
    KX_RB(ForwardEntry, "range_last", range_last),
    KX_RB(ForwardEntry, "range_mask", range_mask),
    KX_RS(ForwardEntry, "send_to", send_to),
};

// Values under kMailServerKey. "Alle" and "Dalle" also appear in kFaxServer without clashing,
// because each table is read under its own key and points at different fields.
const SettingsValue kMailServer[] = {
    KX_B("abil", abil),
    KX_B("timeout_conn", timeout_conn),
    KX_B("timeout_att", timeout_att),
    KX_B("connectTimeout", connectTimeout),
    KX_S("hostname", hostname),
    KX_B("EnableSabato", EnableSabato),
    KX_B("EnableDomenica", EnableDomenica),
    KX_S("Alle", MailAlle),
    KX_S("Dalle", MailDalle),
};

// Values under kFaxServerKey; "StationID" is the one name that StoredTextLimit cuts to 20
// characters.
const SettingsValue kFaxServer[] = {
    KX_S("ModemName", ModemName),
    KX_S("ComName", ComName),
    KX_S("FileIni", FileIni),
    KX_S("Alle", FaxAlle),
    KX_S("Dalle", FaxDalle),
    KX_S("StationID", StationID),
    KX_S("CoverName", CoverName),
    KX_S("FactoryName", FactoryName),
    KX_S("Prefix", Prefix),
    KX_B("EnableSend", EnableSend),
    KX_B("EnableRec", EnableRec),
    KX_B("TimeOutSend", TimeOutSend),
    KX_B("Attempt", Attempt),
    KX_B("EnableCover", EnableCover),
};

#undef KX_S
#undef KX_B
#undef KX_RS
#undef KX_RB

// Built-in content of one default protocol row; port fills both to_srv and from_cli.
struct DefaultRow {
    const char* sign;
    const char* descr;
    uint32_t port;
    uint32_t type;
};

// Indexed by row number in ApplySettingsDefaults; entry i becomes ProtocolTable[i], so reordering
// entries moves rows and the hard-coded index used for the chat row.
const DefaultRow kDefaultRows[kDefaultProtocolRows] = {
    {"http", "World Wide Web protocol", 80, 0x20001},
    {"https", "Secure World Wide Web protocol", 443, 0x24000},
    {"telnet", "Telnet protocol", 23, 0x20002},
    {"pop3", "Post Office protocol", 110, 0x20004},
    {"ftp", "File Transfer protocol", 21, 0x20008},
    {"smtp", "Simple Mail Transfer protocol", 25, 0x20010},
    {"nntp", "News Network Transfer protocol", 119, 0x20020},
    {"icq", "ICQ protocol", 4000, 0x10040},
    {"socks", "Socks protocol", 1080, 0x20080},
    {"dns", "Domain Name Server protocol", 53, 0x10100},
    {"irc", "Internet Relay Chat protocol", 6667, 0x20400},
    {"real audio", "Real audio protocol", 7070, 0x20800},
    {"imap", "Imap protocol", 143, 0x22000},
    {"fax", "Fax protocol", 1971, 0x28000},
};

// Upstream of the chat row, and the local mail domain, until the administrator sets them.
constexpr const char* kChatServerHost = "icq.example.net";
constexpr const char* kDefaultMailDomain = "kestrix.lan";

// Set by SetPhonebookFirstEntryLookup; while it is null, ApplySettingsDefaults leaves ProviderName
// zeroed.
std::string (*g_phonebookLookup)() = nullptr;

}  // namespace

// Row 3 gives the product key followed by \Protocols\Port_3; the 64-byte buffer holds the product
// key plus any int row number.
std::string ProtocolRowKey(int row) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s\\Protocols\\Port_%d", kProductKey, row);
    return buf;
}

std::string ForwardRowKey(int row) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s\\FwdTable\\Table_%d", kProductKey, row);
    return buf;
}

// Each span covers its whole static table, so callers iterate every value of that key with no
// separate count.
std::span<const SettingsValue> ProductValues() { return kProduct; }
std::span<const SettingsValue> ProtocolRowValues() { return kProtocolRow; }
std::span<const SettingsValue> ForwardRowValues() { return kForwardRow; }
std::span<const SettingsValue> MailServerValues() { return kMailServer; }
std::span<const SettingsValue> FaxServerValues() { return kFaxServer; }

// The test is by value name, so a value called "StationID" in any table gets 20; every other
// string gets 254.
size_t StoredTextLimit(const SettingsValue& v) { return std::strcmp(v.name, "StationID") == 0 ? 20 : 254; }

void SetPhonebookFirstEntryLookup(std::string (*lookup)()) { g_phonebookLookup = lookup; }

// Example: 0x81 has none of 0x04, 0x20 or 0x40, so it becomes 0xC1, and clearing 0x80 gives 0x41.
// The default 0x5B already has 0x40 and stays 0x5B.
uint16_t FixCacheFlags(uint16_t flags) {
    if ((flags & (0x04 | 0x20 | 0x40)) == 0) flags |= 0x40;
    return static_cast<uint16_t>(flags & ~0x80);
}

void ApplySettingsDefaults(EngineSettings& s) {
    // Zeroing first leaves every field without a default at zero, including rows past
    // kDefaultProtocolRows and all forward rows; memset needs EngineSettings to stay trivially
    // copyable.
    std::memset(&s, 0, sizeof s);
    for (int i = 0; i < kDefaultProtocolRows; ++i) {
        ProtocolEntry& row = s.ProtocolTable[i];
        SetFieldText(row.sign, kDefaultRows[i].sign);
        SetFieldText(row.descr, kDefaultRows[i].descr);
        row.to_srv = row.from_cli = kDefaultRows[i].port;
        row.type = kDefaultRows[i].type;
        row.flags = 0x2;
    }
    // Index 7 is the "icq" entry of kDefaultRows; only this row gets an upstream host name.
    SetFieldText(s.ProtocolTable[7].to_srv_name, kChatServerHost);

    // The provider name comes from the installed lookup at the moment defaults are applied;
    // without a lookup it stays empty.
    if (g_phonebookLookup) SetFieldText(s.ProviderName, g_phonebookLookup());
    s.Timeout = 5;
    s.RetryCall = 1;
    s.Flags = FLAG_DIAL_ON_DEMAND;
    SetFieldText(s.PathLogFile, DefaultLogPath());
    s.MaxSocketAutoRefresh = 20;
    s.HoursCache = 8;
    s.MaxDaysCache = 2;
    // The cache flags default is already in the form FixCacheFlags produces, so the fix-up leaves
    // it unchanged.
    s.FlagsCache = 0x005B;
    s.KbytesCache = 51200;

    s.timeout_conn = 60;
    s.timeout_att = 10;
    SetFieldText(s.hostname, kDefaultMailDomain);
    SetFieldText(s.MailDalle, "00:00");
    SetFieldText(s.MailAlle, "23:59");
    s.connectTimeout = 120;

    SetFieldText(s.FileIni, "VaskerFax1.ini");
    SetFieldText(s.ModemName, "GCLASS1(SFC)");
    SetFieldText(s.ComName, "COM1");
    SetFieldText(s.FaxDalle, "00:00");
    SetFieldText(s.FaxAlle, "23:59");
    SetFieldText(s.CoverName, "CoverPage1");
    SetFieldText(s.AddressBookPath, AddressBookPath());
    s.EnableCover = 1;
    s.EnableSend = 1;
    s.EnableRec = 1;
    s.TimeOutSend = 15;
    s.Attempt = 1;
    SetFieldText(s.MailCommand, "posta mail email messaggi ");
    s.WebMailClient = 1;
}

}  // namespace kx
