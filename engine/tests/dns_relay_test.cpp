// The UDP row relay's decisions: DNS queries checked, relayed under ids of the relay's own and matched
// back to their clients; answers taken only from the server that was asked; the echo without a server;
// other rows relayed to their fixed host.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/address_utils.h"
#include "engine/dns/dns_message.h"
#include "engine/dns/dns_query_table.h"
#include "engine/dns/udp_relay_core.h"
#include "engine/tests/dns_wire.h"
#include "platform/base/record.h"

namespace kx {
namespace {

using test::DnsAnswer;
using test::DnsQuery;

// These are indexes into the settings' ProtocolTable; FakeContext fills both rows.
constexpr int kDnsRow = 9;
constexpr int kIcqRow = 7;
// The configured DNS server; answers are accepted only from this address.
const uint32_t kServer = ParseDottedAddress("127.0.0.2");
const uint32_t kLocal = ParseDottedAddress("127.0.0.1");
// Both clients fall inside the intranet range that FakeContext sets, unlike the outside address
// used in ClientRights.
const uint32_t kClientA = ParseDottedAddress("127.0.0.5");
const uint32_t kClientB = ParseDottedAddress("127.0.0.6");

// This UdpRelayContext keeps its settings in a public field that tests edit between calls. It
// counts line connects and address lookups, records each event line with its UI flag, and returns
// a tick that tests move by hand.
class FakeContext final : public UdpRelayContext {
public:
    FakeContext() {
        // A permanent line lets queries relay while online is false; OfflineQueriesNeedTheFlag
        // varies this.
        s.Flags = FLAG_PERMANENT_LINE;
        SetFieldText(s.DNSServer, "127.0.0.2");
        s.intranet_first = ParseDottedAddress("127.0.0.0");
        s.intranet_last = ParseDottedAddress("127.0.0.255");
        ProtocolEntry& dns = s.ProtocolTable[kDnsRow];
        SetFieldText(dns.sign, "dns");
        // The DNS row listens on 15353 and relays to port 5354, which is the port Answer uses by
        // default.
        dns.from_cli = 15353;
        dns.to_srv = 5354;
        dns.type = LISTEN_UDP | PROTO_DNS;
        ProtocolEntry& icq = s.ProtocolTable[kIcqRow];
        SetFieldText(icq.sign, "icq");
        // The ICQ row has no upstream host yet; its own test sets one.
        icq.from_cli = 14000;
        icq.type = LISTEN_UDP | PROTO_ICQ;
    }
    const EngineSettings& Settings() override { return s; }
    bool IsOnline() override { return online; }
    // Counts every attempt to bring the line up; lineComes decides whether the attempt succeeds.
    bool ConnectLine() override {
        ++connects;
        return lineComes;
    }
    // Clients are keyed by dotted address text, and an absent key means an unknown client.
    bool LookupClient(const char* text, ClientInfo* out) override {
        auto it = clients.find(text);
        if (it == clients.end()) return false;
        *out = it->second;
        return true;
    }
    void LogEvent(int toUi, std::string_view text) override { log.push_back({toUi, std::string(text)}); }
    // Parses dotted text only, and counts how often the relay resolves its upstream host.
    std::optional<uint32_t> Resolve(const std::string& host) override {
        ++lookups;
        uint32_t a = 0;
        if (StringToAddress(host.c_str(), &a)) return a;
        return std::nullopt;
    }
    uint32_t Tick() override { return tick; }

    // Both rights words get the same value and found is set, which is the shape of a directory
    // hit.
    void Allow(const std::string& address, int32_t rights, const char* name = "") {
        ClientInfo ci{};
        SetFieldText(ci.name, name);
        ci.rights = rights;
        ci.extraRights = rights;
        ci.found = 1;
        clients[address] = ci;
    }
    // Returns the log texts without their UI flags.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (auto& l : log) out.push_back(l.second);
        return out;
    }

    EngineSettings s{};
    bool online = false;
    bool lineComes = true;
    int connects = 0;
    int lookups = 0;
    uint32_t tick = 5000;
    std::map<std::string, ClientInfo> clients;
    std::vector<std::pair<int, std::string>> log;
};

// An owned copy of one UdpOut.
struct Sent {
    UdpOut::Via via;
    uint32_t address;
    uint16_t port;
    std::vector<uint8_t> bytes;
};

// Copies the bytes into a vector of its own, so a Sent can be compared after later relay calls.
std::optional<Sent> Copy(const std::optional<UdpOut>& out) {
    if (!out) return std::nullopt;
    return Sent{out->via, out->address, out->port, std::vector<uint8_t>(out->bytes.begin(), out->bytes.end())};
}

class DnsRelayTest : public ::testing::Test {
protected:
    // Rights 0x7DFF let both clients relay DNS. Only the first has a directory name, so the second
    // is logged by address.
    DnsRelayTest() {
        ctx.Allow("127.0.0.5", 0x7DFF, "anna");
        ctx.Allow("127.0.0.6", 0x7DFF);
    }
    // Sends a client query on the DNS row, from client A's port 40000 unless given, arriving on
    // the local address.
    std::optional<Sent> Query(const std::vector<uint8_t>& m, uint32_t from = kClientA, uint16_t port = 40000) {
        return Copy(relay.FromClient(m.data(), m.size(), from, port, kLocal));
    }
    // Sends an upstream datagram, by default from the configured server and its port 5354.
    std::optional<Sent> Answer(const std::vector<uint8_t>& m, uint32_t from = kServer, uint16_t port = 5354) {
        return Copy(relay.FromUpstream(m.data(), m.size(), from, port));
    }
    FakeContext ctx;
    UdpRelayCore relay{ctx, kDnsRow, LISTEN_UDP | PROTO_DNS};
};

// Reads the id field: the first two bytes, high byte first, as DnsWire writes it.
uint16_t IdOf(const std::vector<uint8_t>& m) { return DnsU16(m.data()); }

TEST_F(DnsRelayTest, QueryGoesUpstreamAndItsAnswerBackToTheClient) {
    std::vector<uint8_t> q = DnsQuery(0x1111, "example.test");
    // The relay replaces the client's id with one of its own, finds the server and brings the line
    // up once.
    auto up = Query(q);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->via, UdpOut::Via::Upstream);
    EXPECT_EQ(up->address, kServer);
    EXPECT_EQ(up->port, 5354);
    // Sent unchanged apart from the id.
    EXPECT_TRUE(std::equal(q.begin() + 2, q.end(), up->bytes.begin() + 2));
    EXPECT_EQ(ctx.connects, 1);

    // The answer must carry the relay's id, taken from the upstream copy, not the client's 0x1111.
    std::vector<uint8_t> a = DnsAnswer(IdOf(up->bytes), "example.test", {{10, 1, 2, 3}});
    auto back = Answer(a);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->via, UdpOut::Via::Client);
    EXPECT_EQ(back->address, kClientA);
    EXPECT_EQ(back->port, 40000);
    EXPECT_EQ(IdOf(back->bytes), 0x1111);
    EXPECT_TRUE(std::equal(a.begin() + 2, a.end(), back->bytes.begin() + 2));
    // Each answered query gives one log line: direction, client name, port 53, the row's sign, the
    // question name and the address. The paired value 1 sends the line to the UI as well.
    EXPECT_EQ(ctx.Lines(), std::vector<std::string>{"Web,anna,53,dns,example.test,10.1.2.3"});
    EXPECT_EQ(ctx.log[0].first, 1);
    // The same answer again finds nobody waiting.
    EXPECT_FALSE(Answer(a));
    // The entry left the table when the first answer was matched.
    EXPECT_EQ(relay.PendingQueries(), 0u);
}

TEST_F(DnsRelayTest, AnswersAreTakenOnlyFromTheServerAskedAndForTheQuestionAsked) {
    auto up = Query(DnsQuery(0x2222, "example.test"));
    ASSERT_TRUE(up);
    uint16_t id = IdOf(up->bytes);
    // Each mismatch is dropped without using up the entry: the last answer, which differs only in
    // the name's case, is still delivered.
    EXPECT_FALSE(Answer(DnsAnswer(id, "example.test", {{6, 6, 6, 6}}), kServer, 5355)) << "wrong port";
    EXPECT_FALSE(Answer(DnsAnswer(id, "example.test", {{6, 6, 6, 6}}), ParseDottedAddress("127.0.0.3"))) << "wrong host";
    EXPECT_FALSE(Answer(DnsAnswer(id, "other.test", {{6, 6, 6, 6}}))) << "other question";
    // Type 28 in the question, while the query asked for type 1.
    EXPECT_FALSE(Answer(DnsAnswer(id, "example.test", {{6, 6, 6, 6}}, 28))) << "other type";
    // The query helper sets no response bit, so this is refused even though id and question match.
    EXPECT_FALSE(Answer(DnsQuery(id, "example.test"))) << "a query is no answer";
    EXPECT_FALSE(Answer(DnsAnswer(static_cast<uint16_t>(id + 1), "example.test", {{6, 6, 6, 6}}))) << "other id";
    auto back = Answer(DnsAnswer(id, "EXAMPLE.test", {{10, 0, 0, 1}}));
    ASSERT_TRUE(back) << "the real answer still arrives";
    EXPECT_EQ(IdOf(back->bytes), 0x2222);
}

TEST_F(DnsRelayTest, ClientsWithTheSameIdEachGetTheirOwnAnswer) {
    // Both clients use id 0x4242, so the relay must give them distinct upstream ids and route each
    // answer by its own id.
    auto upA = Query(DnsQuery(0x4242, "a.test"), kClientA, 41000);
    auto upB = Query(DnsQuery(0x4242, "b.test"), kClientB, 42000);
    ASSERT_TRUE(upA && upB);
    EXPECT_NE(IdOf(upA->bytes), IdOf(upB->bytes));
    // Answered in the other order.
    auto backB = Answer(DnsAnswer(IdOf(upB->bytes), "b.test", {{2, 2, 2, 2}}));
    auto backA = Answer(DnsAnswer(IdOf(upA->bytes), "a.test", {{1, 1, 1, 1}}));
    ASSERT_TRUE(backA && backB);
    EXPECT_EQ(backA->address, kClientA);
    EXPECT_EQ(backA->port, 41000);
    EXPECT_EQ(backB->address, kClientB);
    EXPECT_EQ(backB->port, 42000);
    EXPECT_EQ(IdOf(backA->bytes), 0x4242);
    EXPECT_EQ(IdOf(backB->bytes), 0x4242);
    // A client without a directory name is logged by its address.
    EXPECT_EQ(ctx.Lines(), (std::vector<std::string>{"Web,127.0.0.6,53,dns,b.test,2.2.2.2",
                                                     "Web,anna,53,dns,a.test,1.1.1.1"}));
}

TEST_F(DnsRelayTest, QueriesThatAreNotWholeInQueriesAreDropped) {
    // Type 16 in class 3: a question outside class 1 is refused.
    std::vector<uint8_t> ch = DnsQuery(1, "version.bind", 16, 3);
    EXPECT_FALSE(Query(ch));
    std::vector<uint8_t> response = DnsAnswer(1, "a.test", {{1, 2, 3, 4}});
    // A message already marked as a response is not a query.
    EXPECT_FALSE(Query(response));
    std::vector<uint8_t> q = DnsQuery(1, "a.test");
    // Every cut of a good query is dropped as well.
    for (size_t n = 0; n < q.size(); ++n) EXPECT_FALSE(Copy(relay.FromClient(q.data(), n, kClientA, 1, kLocal)));
    EXPECT_EQ(ctx.connects, 0) << "nothing dropped here brings the line up";
    EXPECT_TRUE(ctx.log.empty());
}

TEST_F(DnsRelayTest, OfflineQueriesNeedTheFlag) {
    struct Case {
        uint16_t flags;
        bool online;
        bool relayed;
    };
    for (Case c : {Case{0, false, false}, Case{FLAG_DIAL_ON_DEMAND, false, false}, Case{FLAG_DNS_OFFLINE, false, true},
                   Case{0, true, true}, Case{FLAG_PERMANENT_LINE, false, true}}) {
        // A query is relayed only when offline relaying is allowed, when online, or on a permanent
        // line; dial-on-demand alone is not enough while offline.
        ctx.s.Flags = c.flags;
        ctx.online = c.online;
        int before = ctx.connects;
        EXPECT_EQ(Query(DnsQuery(3, "a.test")).has_value(), c.relayed) << "flags " << c.flags << " online " << c.online;
        // ConnectLine is called once for each relayed query and never for a dropped one.
        EXPECT_EQ(ctx.connects - before, c.relayed ? 1 : 0) << "a dropped query starts no dial-up";
    }
}

TEST_F(DnsRelayTest, ClientRights) {
    // Unknown LAN client: dropped. Unknown outside client: the 0.0.0.0 entry's rights.
    EXPECT_FALSE(Query(DnsQuery(1, "a.test"), ParseDottedAddress("127.0.0.9")));
    uint32_t outside = ParseDottedAddress("10.9.9.9");
    EXPECT_FALSE(Query(DnsQuery(1, "a.test"), outside));
    ctx.Allow("0.0.0.0", PROTO_DNS, "outsiders");
    auto up = Query(DnsQuery(1, "a.test"), outside);
    ASSERT_TRUE(up);
    ASSERT_TRUE(Answer(DnsAnswer(IdOf(up->bytes), "a.test", {{1, 2, 3, 4}})));
    EXPECT_EQ(ctx.Lines().back(), "Web,outsiders,53,dns,a.test,1.2.3.4");
    // A client whose rights lack DNS is dropped; rights without the DNS bit in the first word are relayed
    // but not logged.
    ctx.Allow("127.0.0.5", PROTO_HTTP);
    EXPECT_FALSE(Query(DnsQuery(1, "a.test")));
    // DNS is allowed only in extraRights: relaying follows extraRights, while logging follows the
    // DNS bit in rights.
    ClientInfo quiet{};
    quiet.extraRights = PROTO_DNS;
    quiet.rights = PROTO_HTTP;
    ctx.clients["127.0.0.5"] = quiet;
    size_t lines = ctx.log.size();
    up = Query(DnsQuery(1, "a.test"));
    ASSERT_TRUE(up);
    ASSERT_TRUE(Answer(DnsAnswer(IdOf(up->bytes), "a.test", {{1, 2, 3, 4}})));
    // No line was added for that relayed and answered query.
    EXPECT_EQ(ctx.log.size(), lines);
}

TEST_F(DnsRelayTest, LineThatCannotComeUpDropsTheQuery) {
    ctx.lineComes = false;
    // A line that fails to come up is tried once, and the query is not relayed.
    EXPECT_FALSE(Query(DnsQuery(1, "a.test")));
    EXPECT_EQ(ctx.connects, 1);
}

TEST_F(DnsRelayTest, WithoutAServerTheQueryIsAnsweredWithServerFailure) {
    // An empty server field leaves no upstream, so the relay answers the client itself.
    ctx.s.DNSServer[0] = 0;
    std::vector<uint8_t> q = DnsQuery(0x0A0B, "nowhere.test");
    auto echo = Query(q);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->via, UdpOut::Via::Client);
    EXPECT_EQ(echo->address, kClientA);
    EXPECT_EQ(echo->port, 40000);
    // These are the same flag bits that MakeDnsServerFailureEcho sets.
    EXPECT_EQ(echo->bytes[2], q[2] | 0x80);
    EXPECT_EQ(echo->bytes[3], q[3] | 0x82);
    ASSERT_EQ(ctx.log.size(), 1u);
    EXPECT_EQ(ctx.log[0].first, 1);
    // One Sys line goes to the UI with the client name and the question; the text after them is
    // not fixed here.
    EXPECT_EQ(ctx.log[0].second.rfind("Sys,anna,53,dns,nowhere.test,", 0), 0u) << ctx.log[0].second;
}

TEST_F(DnsRelayTest, DnsMessagesWhenAskedFor) {
    // DNSMsg adds a Sys line on relay and another on receipt, both with empty client and name
    // fields.
    ctx.s.DNSMsg = 1;
    auto up = Query(DnsQuery(1, "a.test"));
    ASSERT_TRUE(up);
    // An answer with rcode 3 and no records is logged by its rcode text.
    ASSERT_TRUE(Answer(DnsAnswer(IdOf(up->bytes), "a.test", {}, 1, 3)));
    EXPECT_EQ(ctx.Lines(), (std::vector<std::string>{"Sys,,53,dns,,query relayed to the DNS server",
                                                     "Sys,,53,dns,,answer received from the DNS server",
                                                     "Sys,anna,53,dns,a.test,Name error"}));
}

TEST_F(DnsRelayTest, UnansweredQueriesExpire) {
    auto up = Query(DnsQuery(1, "a.test"));
    ASSERT_TRUE(up);
    // Advancing by exactly the lifetime is enough to expire the entry before the answer is
    // matched.
    ctx.tick += DnsQueryTable::kDefaultLifetimeMs;
    EXPECT_FALSE(Answer(DnsAnswer(IdOf(up->bytes), "a.test", {{1, 2, 3, 4}})));
    EXPECT_EQ(relay.PendingQueries(), 0u);
}

TEST_F(DnsRelayTest, ForwardingAndFixedHostReplaceTheNameServer) {
    ForwardEntry& f = ctx.s.ForwardTable[0];
    // A forward entry for the DNS row's listen port 15353 whose range covers the client sends the
    // query to its own host and port instead of the DNS server.
    f.lst_port = 15353;
    f.range_first = ParseDottedAddress("127.0.0.0");
    f.range_last = ParseDottedAddress("127.0.0.255");
    f.flush = 1;
    SetFieldText(f.send_to, "127.0.0.3");
    f.port_to = 5300;
    auto up = Query(DnsQuery(1, "a.test"));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->address, ParseDottedAddress("127.0.0.3"));
    EXPECT_EQ(up->port, 5300);
    // A fixed host on the row wins over both, and it pairs with the row's own to_srv port, 5354.
    SetFieldText(ctx.s.ProtocolTable[kDnsRow].to_srv_name, "127.0.0.4");
    up = Query(DnsQuery(1, "a.test"));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->address, ParseDottedAddress("127.0.0.4"));
    EXPECT_EQ(up->port, 5354);
}

TEST_F(DnsRelayTest, HostAddressIsLookedUpOnceInAWhile) {
    // Five queries at the same tick resolve the upstream host only once.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Query(DnsQuery(1, "a.test")));
    EXPECT_EQ(ctx.lookups, 1);
    // 60 s later the cached address is looked up again.
    ctx.tick += 60000;
    ASSERT_TRUE(Query(DnsQuery(1, "a.test")));
    EXPECT_EQ(ctx.lookups, 2);
}

TEST(UdpRowRelay, OtherRowsRelayToTheirFixedHostAndBackToTheLastClient) {
    // A non-DNS row has no ids to match: a datagram goes to the row's fixed host, and any reply
    // from that host and port goes to whichever client sent last.
    FakeContext ctx;
    ctx.Allow("127.0.0.5", 0x7DFF);
    ctx.Allow("127.0.0.6", 0x7DFF);
    UdpRelayCore relay(ctx, kIcqRow, LISTEN_UDP | PROTO_ICQ);
    std::string data = "hello";
    auto send = [&](uint32_t from) {
        return Copy(relay.FromClient(reinterpret_cast<const uint8_t*>(data.data()), data.size(), from, 4500, kLocal));
    };
    auto reply = [&](uint32_t from, uint16_t port) {
        return Copy(relay.FromUpstream(reinterpret_cast<const uint8_t*>(data.data()), data.size(), from, port));
    };
    // With no to_srv_name the row has no upstream; unlike DNS, no echo is made and nothing is
    // logged.
    EXPECT_FALSE(send(kClientA)) << "no upstream: dropped, never echoed";
    EXPECT_TRUE(ctx.log.empty());
    SetFieldText(ctx.s.ProtocolTable[kIcqRow].to_srv_name, "127.0.0.2");
    ctx.s.ProtocolTable[kIcqRow].to_srv = 4000;
    // A reply that arrives before any client has sent has nobody to go to.
    EXPECT_FALSE(reply(kServer, 4000)) << "nobody asked yet";
    auto up = send(kClientA);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->address, kServer);
    EXPECT_EQ(up->port, 4000);
    EXPECT_EQ(std::string(up->bytes.begin(), up->bytes.end()), "hello");
    ASSERT_TRUE(send(kClientB));
    // Replies must come from the exact host and port that were sent to.
    EXPECT_FALSE(reply(kServer, 4001));
    EXPECT_FALSE(reply(ParseDottedAddress("127.0.0.3"), 4000));
    auto back = reply(kServer, 4000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->via, UdpOut::Via::Client);
    EXPECT_EQ(back->address, kClientB) << "the client that sent last";
}

TEST(UdpRowRelay, AudioRowUsesTheLearnedUpstreamWithoutRights) {
    FakeContext ctx;
    // Row 11 gets only a sign and a listen port, and this context allows no client at all.
    ProtocolEntry& row = ctx.s.ProtocolTable[11];
    SetFieldText(row.sign, "real audio");
    row.from_cli = 17070;
    UdpRelayCore relay(ctx, 11, LISTEN_UDP | PROTO_REAL_AUDIO);
    uint8_t d[3] = {1, 2, 3};
    // There is nowhere to send until SetUpstream gives an address.
    EXPECT_FALSE(relay.FromClient(d, 3, kClientA, 6970, kLocal));
    relay.SetUpstream("127.0.0.2", 6970);
    // After SetUpstream, client A is relayed even though the context does not know it.
    auto up = Copy(relay.FromClient(d, 3, kClientA, 6970, kLocal));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->address, kServer);
    EXPECT_EQ(up->port, 6970);
}

TEST(DnsQueryTable, FullTableGivesWayToNewQueriesOldestFirst) {
    // Room for 4 entries, each living 10000 ms.
    DnsQueryTable table(4, 10000);
    std::vector<uint16_t> ids;
    for (int i = 0; i < 6; ++i) {
        PendingDnsQuery q;
        q.clientId = static_cast<uint16_t>(i);
        q.name = "n" + std::to_string(i);
        q.qtype = 1;
        q.qclass = 1;
        // Six adds into four places: each of the last two pushes out the oldest entry still held.
        ids.push_back(table.Add(q, 100));
    }
    EXPECT_EQ(table.Size(), 4u);
    // Take must match id, address, port, name, type and class at tick 100; the first two ids are
    // already gone.
    EXPECT_FALSE(table.Take(ids[0], 0, 0, "n0", 1, 1, 100));
    EXPECT_FALSE(table.Take(ids[1], 0, 0, "n1", 1, 1, 100));
    for (int i = 2; i < 6; ++i) {
        // Each taken entry leaves the table, so the table ends empty.
        auto q = table.Take(ids[i], 0, 0, "n" + std::to_string(i), 1, 1, 100);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->clientId, i);
    }
    EXPECT_EQ(table.Size(), 0u);
}

TEST(DnsQueryTable, IdsInFlightAreDistinctAndExpiryFollowsTheTick) {
    // 8192 places, each entry living 1000 ms.
    DnsQueryTable table(8192, 1000);
    std::set<uint16_t> seen;
    // Each of 5000 adds returns an id not already in flight; all are added at a tick 256 below the
    // wrap.
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(seen.insert(table.Add(PendingDnsQuery{}, 0xFFFFFF00u)).second);
    // The tick wraps: 0xFFFFFF00 + 1000 ms is past 0.
    table.Expire(0x000002E7u);
    EXPECT_EQ(table.Size(), 5000u);
    // Reaching 0x2E8 removes all 5000 at once: an entry expires when its age equals the lifetime,
    // measured across the wrap.
    table.Expire(0x000002E8u);
    EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
}  // namespace kx
