// The engine's configuration record, mirrored value by value in the registry.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kx {

// Protocol bits of a row's type word; a row carries one of them plus its listener kind.
enum : uint32_t {
    PROTO_HTTP = 0x1,
    PROTO_TELNET = 0x2,
    PROTO_POP3 = 0x4,
    PROTO_FTP = 0x8,
    PROTO_SMTP = 0x10,
    PROTO_NNTP = 0x20,
    PROTO_ICQ = 0x40,
    PROTO_SOCKS = 0x80,
    PROTO_DNS = 0x100,
    PROTO_FTP_DATA = 0x200,  // internal type of the FTP data listener; never a configured row
    PROTO_IRC = 0x400,
    PROTO_REAL_AUDIO = 0x800,
    PROTO_GENERIC = 0x1000,
    PROTO_IMAP = 0x2000,
    PROTO_HTTPS = 0x4000,
    PROTO_FAX = 0x8000,
    LISTEN_UDP = 0x10000,
    LISTEN_TCP = 0x20000,
};

// Rights granted to every client when no directory answers: every protocol bit but FTP data and fax.
constexpr uint32_t kAllRights = 0x7DFF;

constexpr int kProtocolRows = 20;
constexpr int kForwardRows = 30;
constexpr int kDefaultProtocolRows = 14;

// Flags bits.
enum : uint16_t {
    FLAG_DIAL_ON_DEMAND = 0x1,
    FLAG_DNS_OFFLINE = 0x2,
    FLAG_PERMANENT_LINE = 0x4,
    FLAG_FIRST_RUN = 0x8,
};

// One port-forwarding row (FwdTable\Table_%d).
struct ForwardEntry {
    uint32_t lst_port;
    uint32_t lst_indi;     // listening interface, host order; 0 = any
    uint32_t range_first;  // client range, host order
    uint32_t range_last;
    uint32_t range_mask;
    uint16_t type;
    uint8_t flush;
    char send_to[255];
    uint32_t port_to;
};
static_assert(sizeof(ForwardEntry) == 284);
static_assert(offsetof(ForwardEntry, type) == 20 && offsetof(ForwardEntry, flush) == 22);
static_assert(offsetof(ForwardEntry, send_to) == 23 && offsetof(ForwardEntry, port_to) == 280);

// One listener row (Protocols\Port_%d).
struct ProtocolEntry {
    char to_srv_name[256];  // fixed upstream host; empty = the client names the host
    uint32_t to_srv;        // upstream port
    uint32_t from_cli;      // listen port; 0 = row off
    uint32_t type;          // protocol bit | LISTEN_TCP or LISTEN_UDP
    char sign[255];
    char descr[255];
    uint16_t flags;         // 0x1 scrambled relay
};
static_assert(sizeof(ProtocolEntry) == 780);
static_assert(offsetof(ProtocolEntry, to_srv) == 256 && offsetof(ProtocolEntry, type) == 264);
static_assert(offsetof(ProtocolEntry, sign) == 268 && offsetof(ProtocolEntry, descr) == 523);
static_assert(offsetof(ProtocolEntry, flags) == 778);

// The whole configuration, fields in declaration order. Texts are zero-terminated within their arrays.
struct EngineSettings {
    ForwardEntry ForwardTable[kForwardRows];
    ProtocolEntry ProtocolTable[kProtocolRows];
    char SMTPServer[255];          // "SMTP server"
    char NEWSServer[255];          // "NEWS server"
    char ProviderName[255];        // "Provider Name"
    char ProviderTexts[4][255];    // not stored; the console's provider page
    char DNSServer[255];           // "DNS server"
    uint32_t Timeout;              // idle minutes before hang-up, 0 = never
    uint8_t RetryCall;             // "Retry call"
    uint16_t Flags;                // FLAG_*
    char PathLogFile[260];         // "Path log file"; empty = no file log
    char PathLogAnalyzer[260];     // "Path Log Analyzer"
    char PathAppSatellite[260];    // "Path App Satellite"
    uint32_t intranet_first;
    uint32_t intranet_last;
    uint32_t intranet_mask;
    uint8_t MaxSocketAutoRefresh;  // "MaxSocket AutoRefresh"
    uint8_t HoursCache;            // "hours cache"
    uint8_t MaxDaysCache;          // "max days cache"
    uint16_t FlagsCache;           // "flags cache"
    uint32_t KbytesCache;          // "Kbytes cache"
    // MailServer key.
    uint32_t abil;
    uint16_t timeout_conn;
    uint16_t timeout_att;
    char hostname[255];            // local mail domain
    char MailDalle[255];           // "Dalle"
    char MailAlle[255];            // "Alle"
    uint32_t EnableSabato;
    uint32_t EnableDomenica;
    uint16_t connectTimeout;
    // FaxServer key.
    char FileIni[255];
    char ModemName[255];
    char ComName[255];
    char FaxDalle[255];            // "Dalle"
    char FaxAlle[255];             // "Alle"
    char StationID[21];
    char FactoryName[255];
    char CoverName[255];
    char CoverPageList[510];       // not stored; names each followed by a blank
    char AddressBookPath[255];     // not stored
    char Prefix[255];
    uint8_t EnableCover;
    uint32_t EnableSend;
    uint32_t EnableRec;
    uint32_t FaxEnabled;           // not stored; 1 once the fax engine started
    uint16_t TimeOutSend;
    uint8_t Attempt;
    // Product key again.
    char MailCommand[255];         // "Mail command"
    uint8_t WebMailClient;         // "Web Mail Client"
    uint8_t DNSMsg;                // "DNS Msg"
};
// The mail block runs from "abil" to "connectTimeout": 788 bytes with its padding.
static_assert(offsetof(EngineSettings, connectTimeout) + sizeof(uint16_t) + 2 -
                  offsetof(EngineSettings, abil) == 788);

// Transport bit of a row's type, and the type with the transport cleared.
inline bool IsTcpRow(uint32_t type) { return (type & LISTEN_TCP) != 0; }
inline uint32_t RowProtocol(uint32_t type) { return type & ~(LISTEN_TCP | LISTEN_UDP); }

}  // namespace kx
