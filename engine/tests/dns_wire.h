// Test helper: DNS messages built byte by byte (queries, and answers with compressed names).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

class DnsWire {
public:
    std::vector<uint8_t> bytes;

    DnsWire& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    DnsWire& U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    DnsWire& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
    DnsWire& Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0) {
        return U16(id).U16(flags).U16(qd).U16(an).U16(ns).U16(ar);
    }
    // Labels of a dotted name, ended by the zero byte.
    DnsWire& Name(const std::string& dotted) {
        size_t start = 0;
        while (start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string::npos) dot = dotted.size();
            U8(static_cast<uint8_t>(dot - start));
            for (size_t i = start; i < dot; ++i) bytes.push_back(static_cast<uint8_t>(dotted[i]));
            start = dot + 1;
        }
        return U8(0);
    }
    DnsWire& Pointer(uint16_t offset) { return U16(static_cast<uint16_t>(0xC000 | offset)); }
    DnsWire& Question(const std::string& name, uint16_t type = 1, uint16_t cls = 1) {
        return Name(name).U16(type).U16(cls);
    }
    // A record's fixed part after its name.
    DnsWire& Record(uint16_t type, uint16_t rdlength, uint16_t cls = 1, uint32_t ttl = 60) {
        return U16(type).U16(cls).U32(ttl).U16(rdlength);
    }
    DnsWire& Bytes(std::initializer_list<uint8_t> list) {
        bytes.insert(bytes.end(), list);
        return *this;
    }
    std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

// A standard query: id, RD set, one question.
inline std::vector<uint8_t> DnsQuery(uint16_t id, const std::string& name, uint16_t type = 1, uint16_t cls = 1) {
    return DnsWire().Header(id, 0x0100, 1, 0).Question(name, type, cls).bytes;
}

// An answer to a query: the question, then one A record per address (name by pointer to the question).
inline std::vector<uint8_t> DnsAnswer(uint16_t id, const std::string& name, std::vector<std::vector<uint8_t>> addresses,
                                      uint16_t type = 1, int rcode = 0) {
    DnsWire w;
    w.Header(id, static_cast<uint16_t>(0x8180 | rcode), 1, static_cast<uint16_t>(addresses.size())).Question(name, type);
    for (const auto& a : addresses) {
        w.Pointer(12).Record(1, static_cast<uint16_t>(a.size()));
        w.bytes.insert(w.bytes.end(), a.begin(), a.end());
    }
    return w.bytes;
}

}  // namespace kx::test
