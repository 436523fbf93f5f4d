/*
 * Keeps relayed DNS queries, keyed by a random 16-bit id, until the matching answer arrives or
 * they expire. entries_ holds each query with its time and a serial, and order_ lists id and
 * serial pairs in insertion order. An order item counts only while its serial matches the live
 * entry, so an answered id leaves a stale item behind, which Expire and DropOldest skip.
 */
#include "engine/dns/dns_query_table.h"

#include <algorithm>

#include "engine/dns/dns_message.h"

namespace kx {

DnsQueryTable::DnsQueryTable(size_t capacity, uint32_t lifetimeMs)
    : capacity_(std::clamp<size_t>(capacity, 1, 32768)), lifetimeMs_(lifetimeMs), random_(std::random_device{}()) {
    entries_.reserve(capacity_);
}

void DnsQueryTable::DropOldest() {
    while (!order_.empty()) {
        Order o = order_.front();
        order_.pop_front();
        auto it = entries_.find(o.id);
        // Stale items are discarded until one live entry, the oldest, has been removed.
        if (it != entries_.end() && it->second.serial == o.serial) {
            entries_.erase(it);
            return;
        }
    }
}

void DnsQueryTable::Expire(uint32_t now) {
    while (!order_.empty()) {
        Order o = order_.front();
        auto it = entries_.find(o.id);
        if (it != entries_.end() && it->second.serial == o.serial) {
            // Entries sit in insertion order, so the first live one that has not expired ends the
            // sweep.
            if (!Expired(it->second, now)) break;
            entries_.erase(it);
        }
        order_.pop_front();
    }
    // Answered entries leave stale order items behind; keep the queue from growing without bound.
    if (order_.size() > 4 * capacity_) {
        std::deque<Order> live;
        for (const Order& o : order_) {
            auto it = entries_.find(o.id);
            if (it != entries_.end() && it->second.serial == o.serial) live.push_back(o);
        }
        order_.swap(live);
    }
}

uint16_t DnsQueryTable::Add(PendingDnsQuery query, uint32_t now) {
    Expire(now);
    while (entries_.size() >= capacity_) DropOldest();
    // Unpredictable ids make a forged answer a guess; the capacity keeps the table far from full.
    std::uniform_int_distribution<uint32_t> pick(0, 0xFFFF);
    uint16_t id;
    do {
        id = static_cast<uint16_t>(pick(random_));
    } while (entries_.count(id));
    // The serial tells this entry apart from an earlier one that used the same id.
    uint64_t serial = nextSerial_++;
    entries_.emplace(id, Entry{std::move(query), now, serial});
    order_.push_back(Order{id, serial});
    return id;
}

std::optional<PendingDnsQuery> DnsQueryTable::Take(uint16_t upstreamId, uint32_t fromAddress, uint16_t fromPort,
                                                   const std::string& name, uint16_t qtype, uint16_t qclass,
                                                   uint32_t now) {
    Expire(now);
    auto it = entries_.find(upstreamId);
    if (it == entries_.end()) return std::nullopt;
    const PendingDnsQuery& q = it->second.query;
    // A reply must come from the address and port the query went to and must repeat its question;
    // on any mismatch the entry stays for the real answer.
    if (q.upstreamAddress != fromAddress || q.upstreamPort != fromPort) return std::nullopt;
    if (q.qtype != qtype || q.qclass != qclass || !SameDnsName(q.name, name)) return std::nullopt;
    PendingDnsQuery found = std::move(it->second.query);
    entries_.erase(it);
    return found;
}

}  // namespace kx
