// The settings the console edits on its own pages (dial-up provider, mail servers, default ports),
// kept beside a copy of the engine's settings record. They travel to the engine when the data file is
// written and come back from it when the file is read; the data file itself never holds them.
#pragma once
#include <array>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>

#include "engine/core/settings.h"

namespace kx {

class ScopedArchive;

// The fixed byte block each stored record is: copied whole, and written to or read from an archive whole.
template <size_t N>
class ByteRecord {
public:
    static constexpr size_t kSize = N;
    virtual ~ByteRecord() = default;
    void CopyFrom(const ByteRecord& other) { bytes_ = other.bytes_; }
    void Serialize(ScopedArchive& ar);
    void CopyIn(const uint8_t* block) { std::copy(block, block + kSize, bytes_.begin()); }
    void CopyOut(uint8_t* block) const { std::copy(bytes_.begin(), bytes_.end(), block); }
    uint8_t* Bytes() { return bytes_.data(); }
    const uint8_t* Bytes() const { return bytes_.data(); }

protected:
    ByteRecord() { bytes_.fill(0); }
    std::array<uint8_t, N> bytes_;
};

// Provider record (7740 bytes): byte 0 dial when needed (Flags 0x1), byte 1 DNS while offline (0x2),
// word 4 retry call, byte 8 timeout set, word 12 timeout (minutes), word 16 permanent line (0x4),
// text 28 provider name (30 characters).
class ProviderRecord : public ByteRecord<7740> {
public:
    static constexpr size_t kDialFlagAt = 0, kDnsOfflineAt = 1, kRetryAt = 4, kTimeoutSetAt = 8,
                            kTimeoutAt = 12, kPermanentAt = 16, kNameAt = 28, kNameChars = 30;
    ProviderRecord() { bytes_[0] = 1; }
};

// Default-port record (72 bytes): web, Telnet, POP3, FTP, SMTP, NNTP, ICQ, SOCKS, DNS in words 0-8.
class DefaultPortRecord : public ByteRecord<72> {
public:
    DefaultPortRecord();
    uint32_t Port(int word) const;
};

// Servers record (1040 bytes): "SMTP server" 0, "NEWS server" 255, "DNS server" 510 (255 each),
// "Path log file" 765 (260), intranet first, last and mask at 1028, 1032, 1036.
class ServersRecord : public ByteRecord<1040> {
public:
    static constexpr size_t kSmtpAt = 0, kNewsAt = 255, kDnsAt = 510, kLogPathAt = 765, kIntranetFirstAt = 1028,
                            kIntranetLastAt = 1032, kIntranetMaskAt = 1036;
};

class CStoreRecordPair {
public:
    // mode 1 fetches the engine's record into the argument, mode 0 hands the argument to the engine
    // (which stores it in the registry).
    using SettingsExchange = std::function<void(int mode, EngineSettings& record)>;

    CStoreRecordPair();
    virtual ~CStoreRecordPair() = default;
    void SetExchange(SettingsExchange exchange) { exchange_ = std::move(exchange); }

    // Loading the data file: TakeFromEngine; storing it: ApplyToEngine.
    void ArchiveHook(bool loading);
    void TakeFromEngine();
    void ApplyToEngine();

    ProviderRecord& Provider() { return provider_; }
    DefaultPortRecord& DefaultPorts() { return ports_; }
    ServersRecord& Servers() { return servers_; }
    const EngineSettings& SettingsCopy() const { return *copy_; }

private:
    ProviderRecord provider_;
    DefaultPortRecord ports_;
    ServersRecord servers_;
    std::unique_ptr<EngineSettings> copy_;
    SettingsExchange exchange_;
};

}  // namespace kx
