// The queries a DNS row has sent upstream and not yet seen answered. Each goes out under an id of the
// relay's own, unused by any other query in flight, so answers reach the client that asked even when
// several clients chose the same id; an answer is taken only from the address and port its query went to,
// and only for the question that was asked. Entries expire, and the table has a fixed capacity (the
// oldest entry gives way).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

namespace kx {

struct PendingDnsQuery {
    uint16_t clientId = 0;
    uint32_t clientAddress = 0;  // host order
    uint16_t clientPort = 0;
    uint32_t upstreamAddress = 0;
    uint16_t upstreamPort = 0;
    std::string name;  // the question, presentation form
    uint16_t qtype = 0;
    uint16_t qclass = 0;
    // What the answer's log line needs of the client.
    std::string clientName;
    int32_t rights = 0;
    int16_t found = 0;
};

class DnsQueryTable {
public:
    static constexpr size_t kDefaultCapacity = 8192;
    static constexpr uint32_t kDefaultLifetimeMs = 10000;

    explicit DnsQueryTable(size_t capacity = kDefaultCapacity, uint32_t lifetimeMs = kDefaultLifetimeMs);

    // Stores the query and returns the id it goes upstream with. now is a tick count in milliseconds.
    uint16_t Add(PendingDnsQuery query, uint32_t now);
    // The query answered by a datagram with this id from this sender, removed from the table; nullopt when
    // none is waiting for it (unknown id, wrong sender, other question, or expired).
    std::optional<PendingDnsQuery> Take(uint16_t upstreamId, uint32_t fromAddress, uint16_t fromPort,
                                        const std::string& name, uint16_t qtype, uint16_t qclass, uint32_t now);
    size_t Size() const { return entries_.size(); }
    void Expire(uint32_t now);

private:
    struct Entry {
        PendingDnsQuery query;
        uint32_t sentAt;
        uint64_t serial;
    };
    struct Order {
        uint16_t id;
        uint64_t serial;
    };
    bool Expired(const Entry& e, uint32_t now) const { return now - e.sentAt >= lifetimeMs_; }
    void DropOldest();

    size_t capacity_;
    uint32_t lifetimeMs_;
    std::unordered_map<uint16_t, Entry> entries_;
    std::deque<Order> order_;  // sending order; stale items (answered ids) are skipped
    uint64_t nextSerial_ = 1;
    std::mt19937 random_;
};

}  // namespace kx
