/*
 * Parses DNS messages without trusting any count or length. ReadDnsHeader reads the fixed 12
 * bytes, and ReadDnsName walks labels and backward compression pointers. ReadDnsQuestion and
 * FirstAddressRecord build on both to read the question and find an A record. DnsAnswerText turns
 * the header's RCODE and that record into log text, and MakeDnsServerFailureEcho rewrites a query
 * buffer in place into a failure answer.
 */
#include "engine/dns/dns_message.h"

#include <cstdio>

namespace kx {

namespace {

void AppendLabelText(std::string& out, const uint8_t* label, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = label[i];
        // A space, a control byte, a byte from 0x7F up, a dot, a comma or a backslash is written
        // as a backslash and three decimal digits, so a space becomes "\032"; the five-byte buffer
        // fits the backslash, three digits and the terminator.
        bool plain = c > 0x20 && c < 0x7F && c != '.' && c != ',' && c != '\\';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03u", static_cast<unsigned>(c));
            out.append(esc);
        }
    }
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::optional<DnsHeader> ReadDnsHeader(const uint8_t* msg, size_t size) {
    if (!msg || size < kDnsHeaderSize) return std::nullopt;
    DnsHeader h;
    h.id = DnsU16(msg);
    h.flags = DnsU16(msg + 2);
    h.qdcount = DnsU16(msg + 4);
    h.ancount = DnsU16(msg + 6);
    h.nscount = DnsU16(msg + 8);
    h.arcount = DnsU16(msg + 10);
    return h;
}

bool ReadDnsName(const uint8_t* msg, size_t size, size_t& offset, std::string* dotted) {
    if (dotted) dotted->clear();
    size_t pos = offset;
    size_t after = 0;      // where the name ends at its first place, once a pointer was followed
    bool jumped = false;
    size_t wireLength = 0;
    for (;;) {
        if (pos >= size) return false;
        uint8_t len = msg[pos];
        if (len == 0) {
            wireLength += 1;
            if (wireLength > kDnsMaxNameLength) return false;
            // After a pointer, the caller's offset resumes two bytes past the first pointer, not
            // at the end of the name it led to.
            offset = jumped ? after : pos + 1;
            return true;
        }
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= size) return false;
            // The low 14 bits of the two bytes give the target; for example, C0 0C points to
            // offset 12, the first byte after the header.
            size_t target = (static_cast<size_t>(len & 0x3F) << 8) | msg[pos + 1];
            // Only backwards: every pointer then shortens the walk, so a loop cannot form.
            if (target >= pos) return false;
            if (!jumped) after = pos + 2;
            jumped = true;
            pos = target;
            continue;
        }
        if (len & 0xC0) return false;  // the extended label types are not names we relay
        // wireLength also counts the labels reached through pointers, so a name assembled from
        // several places is still held to 255 bytes.
        wireLength += 1 + len;
        if (wireLength > kDnsMaxNameLength) return false;
        if (pos + 1 + len > size) return false;
        if (dotted) {
            if (!dotted->empty()) dotted->push_back('.');
            AppendLabelText(*dotted, msg + pos + 1, len);
        }
        pos += 1 + len;
    }
}

std::optional<DnsQuestion> ReadDnsQuestion(const uint8_t* msg, size_t size) {
    std::optional<DnsHeader> h = ReadDnsHeader(msg, size);
    // Only the first question is read, even when qdcount is larger.
    if (!h || h->qdcount == 0) return std::nullopt;
    DnsQuestion q;
    size_t pos = kDnsHeaderSize;
    if (!ReadDnsName(msg, size, pos, &q.name)) return std::nullopt;
    if (pos + 4 > size) return std::nullopt;
    q.qtype = DnsU16(msg + pos);
    q.qclass = DnsU16(msg + pos + 2);
    q.end = pos + 4;
    return q;
}

bool SameDnsName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::optional<std::string> FirstAddressRecord(const uint8_t* msg, size_t size) {
    std::optional<DnsHeader> h = ReadDnsHeader(msg, size);
    if (!h) return std::nullopt;
    size_t pos = kDnsHeaderSize;
    // Each question is a name plus 4 bytes of type and class; each answer record adds a 10-byte
    // fixed part (type, class, TTL, data length) before its data.
    for (unsigned i = 0; i < h->qdcount; ++i) {
        if (!ReadDnsName(msg, size, pos, nullptr) || pos + 4 > size) return std::nullopt;
        pos += 4;
    }
    for (unsigned i = 0; i < h->ancount; ++i) {
        if (!ReadDnsName(msg, size, pos, nullptr)) return std::nullopt;
        if (pos + 10 > size) return std::nullopt;
        uint16_t type = DnsU16(msg + pos);
        uint16_t rdlength = DnsU16(msg + pos + 8);
        pos += 10;
        if (pos + rdlength > size) return std::nullopt;
        // The class is not tested, and a type A record whose data is not exactly 4 bytes is
        // skipped.
        if (type == kDnsTypeA && rdlength == 4) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", msg[pos], msg[pos + 1], msg[pos + 2], msg[pos + 3]);
            return std::string(text);
        }
        pos += rdlength;
    }
    return std::nullopt;
}

const char* DnsRcodeText(int rcode) {
    switch (rcode) {
    case 1: return "Query syntax error";
    case 2: return "Server failure";
    case 3: return "Name error";
    case 4: return "Not implemented";
    case 5: return "Query refused";
    default: return "Undefined error";
    }
}

std::string DnsAnswerText(const uint8_t* msg, size_t size, bool* isAddress) {
    std::optional<DnsHeader> h = ReadDnsHeader(msg, size);
    // An unreadable header gives rcode -1, which reports "Undefined error" and sets isAddress
    // false.
    int rcode = h ? h->Rcode() : -1;
    if (isAddress) *isAddress = rcode == 0;
    if (rcode != 0) return DnsRcodeText(rcode);
    std::optional<std::string> address = FirstAddressRecord(msg, size);
    return address ? *address : std::string("No address record");
}

void MakeDnsServerFailureEcho(uint8_t* msg, size_t size) {
    if (size < 4) return;
    // The bits are ORed in: 0x80 in byte 2 is QR, and 0x82 in byte 3 sets recursion available and
    // RCODE bit value 2, while the id and the other bits of the query stay. A buffer under 4 bytes
    // is left untouched.
    msg[2] |= 0x80;
    msg[3] |= 0x82;
}

}  // namespace kx
