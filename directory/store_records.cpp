/*
 * Moves the console's provider and server settings between fixed byte records and the engine's
 * settings record. TakeFromEngine fetches a record through the exchange callback and writes its
 * fields at the offsets the header names; ApplyToEngine reads them back into a copy and hands it
 * to the engine. copy_ holds the last record fetched, so fields the records do not carry survive
 * the round trip.
 */
#include "directory/store_records.h"

#include <cstring>

#include "directory/scoped_archive.h"
#include "platform/base/record.h"

namespace kx {

namespace {
constexpr uint32_t kDefaultPorts[] = {80, 23, 110, 21, 25, 119, 4000, 1080, 53};

template <size_t N>
void CopyText(char (&to)[N], const uint8_t* from, size_t fromSize, size_t maxChars) {
    std::string_view text = FieldText(from, fromSize);
    if (text.size() > maxChars) text = text.substr(0, maxChars);
    SetFieldText(to, text);
}

void PutText(uint8_t* to, size_t toSize, std::string_view text, size_t maxChars) {
    if (text.size() > maxChars) text = text.substr(0, maxChars);
    SetFieldText(to, toSize, text);
}
}  // namespace

template <size_t N>
void ByteRecord<N>::Serialize(ScopedArchive& ar) {
    if (ar.IsStoring())
        ar.PutBytes(bytes_.data(), kSize);
    else
        ar.GetBytes(bytes_.data(), kSize);
}

// Serialize is defined only in this file, so these three sizes are the ones that can be
// serialized.
template class ByteRecord<ProviderRecord::kSize>;
template class ByteRecord<DefaultPortRecord::kSize>;
template class ByteRecord<ServersRecord::kSize>;

DefaultPortRecord::DefaultPortRecord() {
    // Only words 0-8 of the eighteen are set; words 9-17 stay zero from the base constructor.
    for (size_t i = 0; i < std::size(kDefaultPorts); ++i) PutU32LE(bytes_.data(), i * 4, kDefaultPorts[i]);
}

uint32_t DefaultPortRecord::Port(int word) const {
    // A word outside 0-17 gives 0 instead of reading past the block.
    return word >= 0 && word < int(kSize / 4) ? GetU32LE(bytes_.data(), size_t(word) * 4) : 0;
}

CStoreRecordPair::CStoreRecordPair() : copy_(std::make_unique<EngineSettings>()) {
    // Zeroed so that a take with no exchange callback writes empty texts and zero values.
    std::memset(copy_.get(), 0, sizeof(EngineSettings));
}

void CStoreRecordPair::ArchiveHook(bool loading) {
    if (loading)
        TakeFromEngine();
    else
        ApplyToEngine();
}

void CStoreRecordPair::TakeFromEngine() {
    // copy_ is replaced only after every field has been written from the fetched record.
    auto work = std::make_unique<EngineSettings>(*copy_);
    if (exchange_) exchange_(1, *work);
    uint8_t* p = provider_.Bytes();
    PutText(p + ProviderRecord::kNameAt, ProviderRecord::kNameChars + 1, FieldText(work->ProviderName),
            ProviderRecord::kNameChars);
    PutU32LE(p, ProviderRecord::kTimeoutAt, work->Timeout);
    // The timeout-set byte is derived: a timeout of 15 sets it to 1, a timeout of 0 to 0.
    p[ProviderRecord::kTimeoutSetAt] = work->Timeout != 0 ? 1 : 0;
    PutU32LE(p, ProviderRecord::kRetryAt, work->RetryCall);
    // Flags bits 0x1 and 0x2 become single bytes and 0x4 a whole word; ApplyToEngine rebuilds
    // Flags from these places only, so Flags 0x0F comes back as 0x07.
    p[ProviderRecord::kDialFlagAt] = (work->Flags & 0x1) ? 1 : 0;
    p[ProviderRecord::kDnsOfflineAt] = (work->Flags & 0x2) ? 1 : 0;
    PutU32LE(p, ProviderRecord::kPermanentAt, (work->Flags & 0x4) ? 1 : 0);
    uint8_t* s = servers_.Bytes();
    PutText(s + ServersRecord::kSmtpAt, 255, FieldText(work->SMTPServer), 255);
    PutText(s + ServersRecord::kNewsAt, 255, FieldText(work->NEWSServer), 255);
    PutText(s + ServersRecord::kDnsAt, 255, FieldText(work->DNSServer), 255);
    PutText(s + ServersRecord::kLogPathAt, 260, FieldText(work->PathLogFile), 260);
    PutU32LE(s, ServersRecord::kIntranetFirstAt, work->intranet_first);
    PutU32LE(s, ServersRecord::kIntranetLastAt, work->intranet_last);
    PutU32LE(s, ServersRecord::kIntranetMaskAt, work->intranet_mask);
    copy_ = std::move(work);
}

void CStoreRecordPair::ApplyToEngine() {
    // Starting from copy_ lets fields the records lack keep their fetched values; copy_ itself is
    // not changed here.
    auto work = std::make_unique<EngineSettings>(*copy_);
    const uint8_t* p = provider_.Bytes();
    CopyText(work->ProviderName, p + ProviderRecord::kNameAt, ProviderRecord::kNameChars + 1,
             ProviderRecord::kNameChars);
    work->Timeout = GetU32LE(p, ProviderRecord::kTimeoutAt);
    // Only the low byte of the retry word is kept, e.g. 0x105 gives 5.
    work->RetryCall = static_cast<uint8_t>(GetU32LE(p, ProviderRecord::kRetryAt));
    uint16_t flags = 0;
    if (p[ProviderRecord::kDialFlagAt]) flags |= 0x1;
    if (p[ProviderRecord::kDnsOfflineAt]) flags |= 0x2;
    if (GetU32LE(p, ProviderRecord::kPermanentAt)) flags |= 0x4;
    work->Flags = flags;
    const uint8_t* s = servers_.Bytes();
    CopyText(work->SMTPServer, s + ServersRecord::kSmtpAt, 255, 255);
    CopyText(work->NEWSServer, s + ServersRecord::kNewsAt, 255, 255);
    CopyText(work->DNSServer, s + ServersRecord::kDnsAt, 255, 255);
    CopyText(work->PathLogFile, s + ServersRecord::kLogPathAt, 260, 260);
    work->intranet_first = GetU32LE(s, ServersRecord::kIntranetFirstAt);
    work->intranet_last = GetU32LE(s, ServersRecord::kIntranetLastAt);
    work->intranet_mask = GetU32LE(s, ServersRecord::kIntranetMaskAt);
    // With no exchange callback the rebuilt record is discarded.
    if (exchange_) exchange_(0, *work);
}

}  // namespace kx
