// The queued outgoing fax: one flat 3524-byte record, stored whole in "fax.db" (records back to back)
// and sent whole over the fax-client channel. Its offsets are both formats, so the layout is fixed here
// once and checked at compile time.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace kx {

static_assert(std::endian::native == std::endian::little,
              "fax_client_info integers are stored little-endian as they lie in memory");

// One recipient: the list ends at the first entry whose number is empty.
struct FaxRecipient {
    char name[60];
    char company[60];
    char number[48];      // fax number (digits and ","), or an e-mail address when it holds "@"
    uint8_t opaque[2];    // 16-bit value that moves with its entry; never interpreted
};
static_assert(sizeof(FaxRecipient) == 170);
static_assert(offsetof(FaxRecipient, name) == 0);
static_assert(offsetof(FaxRecipient, company) == 60);
static_assert(offsetof(FaxRecipient, number) == 120);
static_assert(offsetof(FaxRecipient, opaque) == 168);

inline constexpr int kFaxMaxRecipients = 10;

struct fax_client_info {
    char senderName[255];
    char senderAddress[255];      // receipts go here; "...@Tavlin-Share_FaxClient" marks a LAN fax client
    char recipientText[255];      // as submitted (mail gateway: the RCPT path with its brackets)
    FaxRecipient recipients[kFaxMaxRecipients];
    uint8_t attemptsLeft[kFaxMaxRecipients];
    char documentPath[255];       // the file that is sent (TIFF, or text converted first)
    char subject[255];            // the second text, printed into cover field 10
    char coverName[265];          // empty: the default "CoverName"; its tail holds the version text
    char submitTime[258];         // "%02d/%02d/%04d, %02d:%02d:%02d"
    int32_t priority;             // list type: 0 normal, 1 priority
    int32_t pageCount;            // read as 16 bits by the sending pass
    int32_t documentSize;         // expected document bytes (fax-client channel)
    int32_t bytesReceived;        // document bytes received so far
};
static_assert(sizeof(fax_client_info) == 3524);
static_assert(std::is_trivially_copyable_v<fax_client_info>);
static_assert(std::is_standard_layout_v<fax_client_info>);
static_assert(offsetof(fax_client_info, senderName) == 0);
static_assert(offsetof(fax_client_info, senderAddress) == 255);
static_assert(offsetof(fax_client_info, recipientText) == 510);
static_assert(offsetof(fax_client_info, recipients) == 765);
static_assert(offsetof(fax_client_info, recipients) + offsetof(FaxRecipient, number) == 885);
static_assert(offsetof(fax_client_info, attemptsLeft) == 2465);
static_assert(offsetof(fax_client_info, documentPath) == 2475);
static_assert(offsetof(fax_client_info, subject) == 2730);
static_assert(offsetof(fax_client_info, coverName) == 2985);
static_assert(offsetof(fax_client_info, submitTime) == 3250);
static_assert(offsetof(fax_client_info, priority) == 3508);
static_assert(offsetof(fax_client_info, pageCount) == 3512);
static_assert(offsetof(fax_client_info, documentSize) == 3516);
static_assert(offsetof(fax_client_info, bytesReceived) == 3520);

inline constexpr size_t kFaxClientInfoSize = sizeof(fax_client_info);
// The mail gateway writes its format version "3.1.1" at this offset, inside the cover name's tail; it is
// harmless while the cover name is terminated before it.
inline constexpr size_t kFaxFormatVersionOffset = 3240;
inline constexpr size_t kFaxFormatVersionSize = 10;
inline constexpr char kFaxFormatVersion[] = "3.1.1";
inline constexpr char kFaxClientMarker[] = "Tavlin-Share_FaxClient";

// A text field as read: up to its first NUL, never past its end.
template <size_t N>
std::string_view FaxField(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Stores text cut to N-1 bytes and terminated; false when it had to be cut.
template <size_t N>
bool SetFaxField(char (&field)[N], std::string_view text) {
    const size_t n = text.size() < N ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
    return n == text.size();
}

inline uint16_t RecipientOpaque(const FaxRecipient& r) { return uint16_t(r.opaque[0] | (r.opaque[1] << 8)); }
inline void SetRecipientOpaque(FaxRecipient& r, uint16_t v) {
    r.opaque[0] = uint8_t(v);
    r.opaque[1] = uint8_t(v >> 8);
}

// Recipients in use: up to the first entry with an empty number.
inline int RecipientCount(const fax_client_info& job) {
    int n = 0;
    while (n < kFaxMaxRecipients && job.recipients[n].number[0] != 0) ++n;
    return n;
}

// Terminates every text field in place, so a record read from a file or the network can be handled
// with C string calls. The version text inside the cover name's tail is left alone.
void TerminateFaxTextFields(fax_client_info& job);

// The version text the mail gateway stores.
inline void SetFaxFormatVersion(fax_client_info& job) {
    auto* p = reinterpret_cast<char*>(&job) + kFaxFormatVersionOffset;
    std::memset(p, 0, kFaxFormatVersionSize);
    std::memcpy(p, kFaxFormatVersion, sizeof kFaxFormatVersion - 1);
}

}  // namespace kx
