// The web cache end to end in one process: requests through ApplyCache, replies through a connection's
// reply filter in arbitrary pieces, the index on disk, the limits, the housekeeping and the refresh pass.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cache/cache_reply_filter.h"
#include "engine/cache/cache_texts.h"
#include "engine/cache/web_cache.h"
#include "engine/dispatch/relay_flags.h"
#include "engine/tests/support/temp_home.h"
#include "platform/base/files.h"
#include "platform/base/record.h"

namespace kx {
namespace {

// Builds a complete 200 reply with a fixed Date and a Content-Length matching body. Extra header
// lines go just before the blank line.
std::string Reply(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nDate: Sat, 01 Jan 2000 00:00:00 GMT\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// Builds a GET for path with Host: origin. Extra header lines go before the blank line.
std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: origin\r\n" + extra + "\r\n";
}

// Refresh requests go nowhere; each is recorded with its ticket for the test to answer.
class FakeConnector : public RefreshConnector {
public:
    // Everything one SendRefresh call was given, kept so the test can later feed a reply to that
    // ticket.
    struct Sent {
        std::string host;
        int port;
        std::string request;
        std::shared_ptr<CacheRequestTicket> ticket;
    };
    bool SendRefresh(const std::string& host, int port, std::string request,
                     std::shared_ptr<CacheRequestTicket> ticket) override {
        // With refuse set, the call fails as a connection that cannot be made would, and nothing
        // is recorded.
        if (refuse) return false;
        sent.push_back({host, port, std::move(request), std::move(ticket)});
        return true;
    }
    // Counts calls, so the test can check that closing the refresh connections reaches the
    // connector.
    void CloseAll() override { ++closed; }
    std::vector<Sent> sent;
    bool refuse = false;
    int closed = 0;
};

// Each test gets a temporary home, the fake clock and the settings from SetUp. Open must run
// before cache_ is used.
class WebCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every cache time in these tests comes from clock_, so advancing it moves Date lines, use
        // times and staleness deterministically.
        SetClock(&clock_);
        // 0x5B is the starting flag set. The tests switch single bits (0x04, 0x08, 0x10, 0x20),
        // and 0x5A, one bit less, turns the cache off.
        settings_.FlagsCache = 0x5B;
        settings_.HoursCache = 8;
        settings_.MaxDaysCache = 2;
        // A limit in kilobytes that only the size-limit test lowers far enough to reach.
        settings_.KbytesCache = 51200;
        settings_.MaxSocketAutoRefresh = 20;
        folder_ = home_.Path("Cache");
    }
    void TearDown() override {
        // The cache is destroyed while the fake clock is still installed, before the clock pointer
        // is cleared.
        cache_.reset();
        SetClock(nullptr);
    }

    // Replaces cache_ with a new WebCache over folder_. Log events land in log_, and refresh
    // requests go to connector_.
    std::shared_ptr<WebCache> Open() {
        WebCacheServices services;
        services.logEvent = [this](const std::string& text) { log_.push_back(text); };
        services.connector = &connector_;
        cache_ = std::make_shared<WebCache>(&settings_, folder_, services);
        return cache_;
    }

    struct Outcome {
        // The flags from ApplyCache, the bytes the client got, and the request as it left after
        // ApplyCache had its chance to rewrite it.
        uint32_t flags = 0;
        std::string client;  // what the client received
        std::string sentRequest;
    };

    // One request on the connection of filter: answered from the cache, or sent, with its reply fed in the
    // given pieces (all at once by default).
    Outcome Fetch(CacheReplyFilter& filter, std::string request, const std::string& reply,
                  std::vector<size_t> cuts = {}, const std::string& host = "origin", int port = 80) {
        Outcome o;
        // The ticket ties this request to its reply. ApplyCache decides on it, and RequestSent
        // queues it on the filter so that Process can match the next reply.
        std::shared_ptr<CacheTicket> ticket = cache_->MakeProbe(request, host, port);
        // request is passed by reference, so ApplyCache can rewrite it before it is sent. A hit
        // writes the page through the sink and needs no reply.
        o.flags = cache_->ApplyCache([&](std::string_view b) { o.client.append(b); return true; }, request, ticket);
        if (o.flags & RF_FROM_CACHE) return o;
        o.sentRequest = request;
        filter.RequestSent(ticket);
        size_t pos = 0;
        // cuts must be ascending offsets no greater than reply.size(). Appending the total makes
        // the last piece run to the end, so {7} feeds [0,7) and then the rest.
        cuts.push_back(reply.size());
        for (size_t cut : cuts) {
            std::string chunk = reply.substr(pos, cut - pos);
            pos = cut;
            bool close = false;
            // Process may change the piece in place, as when a 304 is replaced by the stored page,
            // so the client gets chunk as it is after the call.
            filter.Process(chunk, true, &close);
            o.client += chunk;
        }
        return o;
    }

    Outcome Fetch(std::string request, const std::string& reply, std::vector<size_t> cuts = {}) {
        // A new filter per call, so each fetch is on its own connection.
        CacheReplyFilter filter(cache_);
        return Fetch(filter, std::move(request), reply, std::move(cuts));
    }

    // Returns the page path of record i. at() throws if there is no such record.
    std::string PageFile(size_t i = 0) { return std::string(FieldText(cache_->Records().at(i).pagePath)); }

    test::TempHome home_;
    FakeClock clock_{978307200000 /* 2001-01-01 */};
    EngineSettings settings_{};
    std::string folder_;
    FakeConnector connector_;
    std::vector<std::string> log_;
    std::shared_ptr<WebCache> cache_;
};

TEST_F(WebCacheTest, ProbesOnlyForKeyableGets) {
    Open();
    using K = CacheRequestTicket::Kind;
    // Only a GET with a version, no query, a request line of at most 200 characters and a host
    // under 100 characters gets a probe. The method is matched without case.
    EXPECT_EQ(cache_->MakeProbe(Get("/a"), "h", 80)->kind, K::Probe);
    EXPECT_EQ(cache_->MakeProbe("get /a HTTP/1.0\r\n\r\n", "h", 80)->kind, K::Probe);
    EXPECT_EQ(cache_->MakeProbe(Get("/a?b=1"), "h", 80)->kind, K::Uncacheable);
    EXPECT_EQ(cache_->MakeProbe("POST /a HTTP/1.1\r\n\r\n", "h", 80)->kind, K::Uncacheable);
    EXPECT_EQ(cache_->MakeProbe("GET /no-version", "h", 80)->kind, K::Uncacheable);
    // "GET " plus a 196-character path is exactly 200 characters and still fits; one more
    // character is refused.
    EXPECT_EQ(cache_->MakeProbe(Get("/" + std::string(195, 'x')), "h", 80)->kind, K::Probe);
    EXPECT_EQ(cache_->MakeProbe(Get("/" + std::string(196, 'x')), "h", 80)->kind, K::Uncacheable);
    EXPECT_EQ(cache_->MakeProbe(Get("/a"), std::string(99, 'h'), 80)->kind, K::Probe);
    EXPECT_EQ(cache_->MakeProbe(Get("/a"), std::string(100, 'h'), 80)->kind, K::Uncacheable);
    auto head = cache_->MakeProbe("HEAD /a HTTP/1.1\r\n\r\n", "h", 80);
    EXPECT_EQ(head->kind, K::Uncacheable);
    // A HEAD is not cached, but it is still marked as one. The HEAD test below depends on the
    // filter then not waiting for a body.
    EXPECT_TRUE(head->headRequest);
    auto probe = cache_->MakeProbe(Get("/a", "Cookie: x=1\r\n"), "Host.Example", 8080);
    EXPECT_TRUE(probe->privateRequest);
    // A Cookie header marks the probe private. Its record holds the request line without the
    // version, the host as given, the port, and the clock's year as its use time.
    EXPECT_EQ(FieldText(probe->entry->rec.requestLine), "GET /a");
    EXPECT_EQ(FieldText(probe->entry->rec.host), "Host.Example");
    EXPECT_EQ(probe->entry->rec.port, 8080);
    EXPECT_EQ(probe->entry->rec.used.wYear, 2001);
}

TEST_F(WebCacheTest, SecondFetchComesFromDiskWithItsDateRenewed) {
    Open();
    const std::string reply = Reply("<html>hello</html>", "Last-Modified: Mon, 01 Jan 1990 00:00:00 GMT\r\n");
    Outcome first = Fetch(Get("/page", "If-Modified-Since: Sun, 01 Jan 1995 00:00:00 GMT\r\nRange: bytes=0-1\r\n"), reply);
    EXPECT_EQ(first.flags, RF_FETCH);
    // A miss goes to the server without the client's conditions.
    EXPECT_EQ(first.sentRequest, Get("/page"));
    EXPECT_EQ(first.client, reply);
    ASSERT_EQ(cache_->EntryCount(), 1u);
    EXPECT_EQ(test::ReadFile(PageFile()), reply);  // the page file is the reply exactly as received
    CacheRecord rec = cache_->Records()[0];
    // expectedSize is the length of the whole reply, head included, and the store is complete when
    // bytesWritten reaches it. modified comes from Last-Modified.
    EXPECT_EQ(rec.expectedSize, static_cast<int32_t>(reply.size()));
    EXPECT_EQ(rec.bytesWritten, rec.expectedSize);
    EXPECT_EQ(rec.modified.wYear, 1990);

    clock_.Advance(3000);
    Outcome second = Fetch(Get("/page"), "");
    EXPECT_EQ(second.flags, RF_FROM_CACHE);
    std::string expect = reply;
    // 37 is the length of the old Date line (6 + 29 + 2). The served copy has that line removed
    // and a new Date, three seconds past 2001-01-01, right after the status line.
    expect.replace(expect.find("Date: Sat, 01 Jan 2000 00:00:00 GMT\r\n"), 37, "");
    expect.insert(expect.find('\n') + 1, "Date: Mon, 01 Jan 2001 00:00:03 GMT\r\n");
    EXPECT_EQ(second.client, expect);
    // Serving a hit raises hitCount.
    EXPECT_EQ(cache_->Records()[0].hitCount, 1);
    // Another port or another path case is another page; the host is compared without case.
    EXPECT_EQ(Fetch(Get("/PAGE"), Reply("other")).flags, RF_FETCH);
    CacheReplyFilter f(cache_);
    // One filter serves both fetches. Port 81 is a miss, while ORIGIN on port 80 hits the page
    // stored before.
    EXPECT_EQ(Fetch(f, Get("/page"), Reply("x"), {}, "origin", 81).flags, RF_FETCH);
    EXPECT_EQ(Fetch(f, Get("/page"), "", {}, "ORIGIN", 80).flags, RF_FROM_CACHE);
}

TEST_F(WebCacheTest, RepliesSplitAtEveryOffsetAreStoredWhole) {
    const std::string reply = Reply(std::string(300, 'b'), "X-Long: " + std::string(200, 'h') + "\r\n");
    // Each cut gets a fresh home and cache, so every split starts empty. Steps of 7 put cuts
    // inside the status line, the long X-Long header, the blank line and the body.
    for (size_t cut = 1; cut < reply.size(); cut += 7) {
        test::TempHome home;
        folder_ = home.Path("Cache");
        Open();
        CacheReplyFilter filter(cache_);
        Outcome o = Fetch(filter, Get("/p"), reply, {cut});
        ASSERT_EQ(o.client, reply) << cut;
        ASSERT_EQ(cache_->EntryCount(), 1u) << cut;
        ASSERT_EQ(test::ReadFile(PageFile()), reply) << cut;
        // Reset before home goes out of scope at the end of the iteration, so the cache ends
        // before its folder is removed.
        cache_.reset();
    }
}

TEST_F(WebCacheTest, KeepAliveRepliesInOneChunkGoToTheirOwnPages) {
    Open();
    CacheReplyFilter filter(cache_);
    std::string ra = Reply("first"), rb = Reply("second page"), rc = Reply("third");
    std::shared_ptr<CacheTicket> ta = cache_->MakeProbe(Get("/a"), "origin", 80);
    // The POST gets an uncacheable ticket but is still queued, so the filter must pass its reply
    // on and move on to the next ticket.
    std::shared_ptr<CacheTicket> tb = cache_->MakeProbe("POST /form HTTP/1.1\r\n\r\n", "origin", 80);
    std::shared_ptr<CacheTicket> tc = cache_->MakeProbe(Get("/c"), "origin", 80);
    std::string ignored;
    auto sink = [&](std::string_view b) { ignored.append(b); return true; };
    std::string req;
    for (auto* t : {&ta, &tb, &tc}) {
        // The text sent does not matter here: each reply is matched to its ticket by order.
        req = Get("/x");
        cache_->ApplyCache(sink, req, *t);
        filter.RequestSent(*t);
    }
    std::string all = ra + Reply("posted") + rc;
    // The three replies in two receives, cut inside the second one.
    std::string one = all.substr(0, ra.size() + 10), two = all.substr(ra.size() + 10);
    bool close = false;
    EXPECT_EQ(filter.Process(one, true, &close), 8);
    EXPECT_EQ(filter.Process(two, true, &close), 8);
    // The filter passes the bytes through unchanged.
    EXPECT_EQ(one + two, all);
    // /a and /c are stored in ticket order; the POST reply is not stored.
    ASSERT_EQ(cache_->EntryCount(), 2u);
    EXPECT_EQ(FieldText(cache_->Records()[0].requestLine), "GET /a");
    EXPECT_EQ(test::ReadFile(PageFile(0)), ra);
    EXPECT_EQ(FieldText(cache_->Records()[1].requestLine), "GET /c");
    EXPECT_EQ(test::ReadFile(PageFile(1)), rc);
    // Nothing is left open after the last reply ended.
    EXPECT_TRUE(cache_->IsIdle());
}

TEST_F(WebCacheTest, UnclearFramingStopsCachingOnTheConnection) {
    Open();
    CacheReplyFilter filter(cache_);
    const std::string unframed = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody until close";
    Outcome o = Fetch(filter, Get("/nolength"), unframed);
    EXPECT_EQ(o.client, unframed);
    // With neither a length nor chunked framing, the end of the reply cannot be found in the
    // stream, so the filter marks itself desynchronised.
    EXPECT_TRUE(filter.desynchronised());
    // A later request on the same connection passes untouched and is not stored either.
    Outcome later = Fetch(filter, Get("/later"), Reply("fine"));
    EXPECT_EQ(later.client, Reply("fine"));
    EXPECT_EQ(cache_->EntryCount(), 0u);
    EXPECT_TRUE(cache_->IsIdle());

    CacheReplyFilter chunked(cache_);
    std::string c = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    // A chunked reply is passed on but not stored.
    EXPECT_EQ(Fetch(chunked, Get("/chunked"), c).client, c);
    CacheReplyFilter garbage(cache_);
    // Text that is no status line is passed on unchanged and not stored.
    EXPECT_EQ(Fetch(garbage, Get("/g"), "garbage first").client, "garbage first");
    EXPECT_EQ(cache_->EntryCount(), 0u);
    // A reply with no request waiting for it is passed on untouched.
    CacheReplyFilter stray(cache_);
    std::string s = Reply("unasked");
    bool close = false;
    EXPECT_EQ(stray.Process(s, true, &close), 2);
    EXPECT_EQ(s, Reply("unasked"));
}

TEST_F(WebCacheTest, HeadAndInterimRepliesKeepTheConnectionInStep) {
    Open();
    CacheReplyFilter filter(cache_);
    // The Content-Length of 1000 on a HEAD reply describes no body that follows. Counting on it
    // would swallow the next replies.
    Outcome head = Fetch(filter, "HEAD /a HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_FALSE(filter.desynchronised());
    // The 100 Continue head is passed on, and the real reply after it is the one stored.
    Outcome interim = Fetch(filter, Get("/b"), "HTTP/1.1 100 Continue\r\n\r\n" + Reply("bee"));
    EXPECT_EQ(interim.client, "HTTP/1.1 100 Continue\r\n\r\n" + Reply("bee"));
    // A 204 has no body and is not stored, and the next reply still lines up.
    Outcome empty = Fetch(filter, Get("/c"), "HTTP/1.1 204 No Content\r\n\r\n");
    Outcome after = Fetch(filter, Get("/d"), Reply("dee"));
    // Only the bee and dee pages are stored.
    ASSERT_EQ(cache_->EntryCount(), 2u);
    EXPECT_EQ(test::ReadFile(PageFile(0)), Reply("bee"));
    EXPECT_EQ(test::ReadFile(PageFile(1)), Reply("dee"));
}

TEST_F(WebCacheTest, PrivateAndEncodedRepliesAreNeverStored) {
    Open();
    struct Case {
        const char* what;
        std::string request;
        std::string reply;
    } cases[] = {
        {"Set-Cookie", Get("/1"), Reply("x", "Set-Cookie: session=42\r\n")},
        {"Cache-Control: private", Get("/2"), Reply("x", "Cache-Control: private\r\n")},
        {"Cache-Control: no-store", Get("/3"), Reply("x", "Cache-Control: no-store\r\n")},
        {"gzip", Get("/4"), Reply("x", "Content-Encoding: gzip\r\n")},
        {"a request with a cookie", Get("/5", "Cookie: a=b\r\n"), Reply("x")},
        {"a request with credentials", Get("/6", "Authorization: Basic dTpw\r\n"), Reply("x")},
        {"a query", Get("/7?x=1"), Reply("x")},
        {"a 404", Get("/8"), "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        Outcome o = Fetch(c.request, c.reply);
        EXPECT_EQ(o.client, c.reply) << c.what;
        EXPECT_EQ(cache_->EntryCount(), 0u) << c.what;
        // A second fetch of each case is still no hit.
        EXPECT_EQ(Fetch(c.request, c.reply).flags & RF_FROM_CACHE, 0u) << c.what;
    }
    // None of these cases leaves a page file in the folder.
    EXPECT_EQ(ListDirectory(folder_, "*.tmp").size(), 0u);
}

TEST_F(WebCacheTest, ConditionalRequestAnsweredNotModified) {
    Open();
    Fetch(Get("/p"), Reply("x", "Last-Modified: Mon, 01 Jan 1990 10:00:00 GMT\r\n"));
    // 61000 ms moves the clock to 00:01:01, which the generated Date line shows.
    clock_.Advance(61000);
    Outcome same = Fetch(Get("/p", "If-Modified-Since: Mon, 01 Jan 1990 10:00:00 GMT\r\n"), "");
    EXPECT_EQ(same.flags, RF_FROM_CACHE);
    // An If-Modified-Since equal to the stored Last-Modified is answered by the cache itself, with
    // a bare HTTP/1.0 304 carrying the current date.
    EXPECT_EQ(same.client, "HTTP/1.0 304 Not Modified\r\nServer: Zorn\r\nDate: Mon, 01 Jan 2001 00:01:01 GMT\r\n\r\n");
    // A date one second before Last-Modified gets the whole stored page, and so does a date that
    // cannot be parsed.
    Outcome older = Fetch(Get("/p", "If-Modified-Since: Mon, 01 Jan 1990 09:59:59 GMT\r\n"), "");
    EXPECT_EQ(older.flags, RF_FROM_CACHE);
    EXPECT_EQ(older.client.substr(0, 15), "HTTP/1.1 200 OK");
    Outcome garbage = Fetch(Get("/p", "If-Modified-Since: whenever\r\n"), "");
    EXPECT_EQ(garbage.client.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(WebCacheTest, RevalidationServesTheCopyOnA304AndRenewsItOnA200) {
    Open();
    const std::string old = Reply("old copy", "Last-Modified: Mon, 01 Jan 1990 10:00:00 GMT\r\n");
    Fetch(Get("/p"), old);
    // Once bit 0x04 is set, the next fetch of the stored page goes to the server as a
    // revalidation.
    settings_.FlagsCache |= 0x04;
    clock_.Advance(5000);
    // 304: the client gets the stored page, not the 304.
    Outcome o = Fetch(Get("/p"), "HTTP/1.1 304 Not Modified\r\nDate: x\r\n\r\n", {7});
    EXPECT_EQ(o.flags, RF_REVALIDATE);
    // The conditional is built from the stored Last-Modified.
    EXPECT_NE(o.sentRequest.find("\r\nIf-Modified-Since: Mon, 01 Jan 1990 10:00:00 GMT\r\n"), std::string::npos);
    EXPECT_EQ(o.client.find("HTTP/1.1 200 OK"), 0u);
    EXPECT_NE(o.client.find("old copy"), std::string::npos);
    // A 304 renews the entry, so validated takes the clock's 5 seconds.
    EXPECT_EQ(cache_->Records()[0].validated.wSecond, 5);

    // 200: the fresh copy replaces the old one (a new file; the old file goes).
    const std::string oldFile = PageFile();
    clock_.Advance(5000);
    const std::string fresh = Reply("a fresh copy", "Last-Modified: Tue, 02 Jan 1990 10:00:00 GMT\r\n");
    Outcome renewed = Fetch(Get("/p"), fresh, {20});
    EXPECT_EQ(renewed.client, fresh);
    ASSERT_EQ(cache_->EntryCount(), 1u);
    EXPECT_NE(PageFile(), oldFile);
    // The superseded file is deleted, not overwritten.
    EXPECT_FALSE(test::FileExists(oldFile));
    EXPECT_EQ(test::ReadFile(PageFile()), fresh);
    CacheRecord rec = cache_->Records()[0];
    // modified follows the new Last-Modified, the second of January.
    EXPECT_EQ(rec.modified.wDay, 2);
    EXPECT_EQ(rec.validated.wSecond, 10);  // a 200 renews the entry too

    // A revalidation answered with a private page takes the shared copy away.
    Outcome priv = Fetch(Get("/p"), Reply("mine", "Set-Cookie: a=1\r\n"));
    EXPECT_EQ(priv.client, Reply("mine", "Set-Cookie: a=1\r\n"));
    settings_.FlagsCache &= ~0x04;
    // RF_FETCH with the revalidation bit cleared shows that the entry is gone.
    EXPECT_EQ(Fetch(Get("/p"), Reply("y")).flags, RF_FETCH);
}

TEST_F(WebCacheTest, A304ReachesTheClientWhenTheCopyIsGone) {
    Open();
    Fetch(Get("/p"), Reply("copy"));
    settings_.FlagsCache |= 0x04;
    ::unlink(PageFile().c_str());
    const std::string notModified = "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n";
    Outcome o = Fetch(Get("/p"), notModified, {10});
    EXPECT_EQ(o.flags, RF_REVALIDATE);
    // The 304 reaches the client exactly as the server sent it.
    EXPECT_EQ(o.client, notModified);
}

TEST_F(WebCacheTest, StaleByHoursIsRevalidated) {
    settings_.HoursCache = 1;
    Open();
    Fetch(Get("/p"), Reply("x"));
    clock_.Advance(3600 * 1000);
    // The page is stale only after more than HoursCache hours since it was last validated, even
    // without bit 0x04.
    EXPECT_EQ(Fetch(Get("/p"), "").flags, RF_FROM_CACHE);  // exactly an hour: not stale yet
    clock_.Advance(1000);
    // At 3601 seconds the page is stale, so the request goes to the server as a revalidation.
    EXPECT_EQ(Fetch(Get("/p"), "HTTP/1.1 304 Not Modified\r\n\r\n").flags, RF_REVALIDATE);
    EXPECT_EQ(Fetch(Get("/p"), "").flags, RF_FROM_CACHE);  // the 304 renewed it
}

TEST_F(WebCacheTest, APageBeingWrittenIsFetchedUncachedAndAnIncompleteOneIsDropped) {
    Open();
    const std::string reply = Reply(std::string(1000, 'z'));
    CacheReplyFilter slow(cache_);
    std::shared_ptr<CacheTicket> t = cache_->MakeProbe(Get("/big"), "origin", 80);
    std::string req = Get("/big");
    // The sink discards what it gets; only the page being stored matters here.
    cache_->ApplyCache([](std::string_view) { return true; }, req, t);
    slow.RequestSent(t);
    std::string part = reply.substr(0, 500);
    bool close = false;
    slow.Process(part, true, &close);
    ASSERT_EQ(cache_->EntryCount(), 1u);
    // The entry exists from the first bytes on, with bytesWritten counting what has reached the
    // file.
    EXPECT_EQ(cache_->Records()[0].bytesWritten, 500);

    // Meanwhile another client asks: it goes to the server, and its reply is not stored again.
    Outcome other = Fetch(Get("/big"), reply);
    // A page still being written is not served. The second reply passes through but is not stored
    // a second time.
    EXPECT_EQ(other.flags, RF_FETCH);
    EXPECT_EQ(cache_->EntryCount(), 1u);

    // The first connection ends early: the half page is not kept.
    const std::string file = PageFile();
    // Finish ends the connection before expectedSize was reached.
    slow.Finish();
    EXPECT_EQ(cache_->EntryCount(), 0u);
    EXPECT_FALSE(test::FileExists(file));
    EXPECT_TRUE(cache_->IsIdle());
}

TEST_F(WebCacheTest, IndexSurvivesARestartAndDropsWhatWasNotComplete) {
    Open();
    Fetch(Get("/a"), Reply("aaa"));
    Fetch(Get("/b"), Reply("bbbb"));
    // A third page is half written when the index is saved (as by the five-minute step before a crash).
    CacheReplyFilter slow(cache_);
    std::shared_ptr<CacheTicket> t = cache_->MakeProbe(Get("/c"), "origin", 80);
    std::string req = Get("/c");
    cache_->ApplyCache([](std::string_view) { return true; }, req, t);
    slow.RequestSent(t);
    std::string part = Reply(std::string(100, 'c')).substr(0, 120);
    bool close = false;
    slow.Process(part, true, &close);
    // SaveIndex also writes records still being stored, so the half page is on disk with its
    // sizes.
    cache_->SaveIndex(false);
    std::string index = test::ReadFile(folder_ + "/database.db");
    ASSERT_EQ(index.size(), 3 * 644u);
    EXPECT_EQ(GetI32LE(index.data() + 2 * 644, 640), 120);
    // 177 is the full reply: a 17-byte status line, a 37-byte Date line, 21 bytes of
    // "Content-Length: 100\r\n" and a 2-byte blank line make a 77-byte head, plus 100 bytes of
    // body; only 120 of them were written.
    EXPECT_EQ(GetI32LE(index.data() + 2 * 644, 636), 177);

    // The process dies here: what is on disk is all the next start has.
    auto crashed = std::move(cache_);
    test::WriteFile(folder_ + "/I0FF.tmp", "an orphan");
    std::vector<std::string> files = ListDirectory(folder_, "*.tmp");
    // The four files are the pages for a and b, the partial c and the orphan.
    EXPECT_EQ(files.size(), 4u);
    WebCacheServices services;
    auto reopened = std::make_shared<WebCache>(&settings_, folder_, services);
    cache_ = reopened;
    // The restart keeps only the two whole pages and deletes the .tmp file that no record names.
    ASSERT_EQ(cache_->EntryCount(), 2u);
    EXPECT_FALSE(test::FileExists(folder_ + "/I0FF.tmp"));
    EXPECT_EQ(Fetch(Get("/a"), "").client.find("aaa") != std::string::npos, true);
    // The incomplete /c was dropped, so it goes to the server again.
    EXPECT_EQ(Fetch(Get("/c"), Reply("fresh c")).flags, RF_FETCH);
    EXPECT_EQ(test::ReadFile(folder_ + "/database.db").size(), 2 * 644u);  // the start saves at once
    // The old connection and the crashed cache end only now, after the new cache has taken over
    // the folder.
    slow.Finish();
    crashed.reset();
}

TEST_F(WebCacheTest, APageFileOfTheWrongSizeIsNeverServed) {
    Open();
    Fetch(Get("/p"), Reply("0123456789"));
    // The file now holds a shorter reply than expectedSize records.
    test::WriteFile(PageFile(), Reply("01234"));  // truncated behind the cache's back
    Outcome o = Fetch(Get("/p"), Reply("0123456789"));
    // The size mismatch turns what would be a hit into a fetch.
    EXPECT_EQ(o.flags, RF_FETCH);
    EXPECT_EQ(o.client, Reply("0123456789"));
    // After the refetch, two hits give the client the same bytes.
    EXPECT_EQ(Fetch(Get("/p"), "").client, Fetch(Get("/p"), "").client);
}

TEST_F(WebCacheTest, ExpiryByDaysUnused) {
    settings_.MaxDaysCache = 1;
    Open();
    Fetch(Get("/p"), Reply("x"));
    clock_.Advance(86400 * 1000);
    cache_->SaveIndex(false);
    // One day unused exactly is still within MaxDaysCache. One second more expires the entry at
    // the next SaveIndex.
    EXPECT_EQ(cache_->EntryCount(), 1u);  // exactly a day: kept
    clock_.Advance(1000);
    const std::string file = PageFile();
    cache_->SaveIndex(false);
    EXPECT_EQ(cache_->EntryCount(), 0u);
    EXPECT_FALSE(test::FileExists(file));
    // The saved index has no records, so it is zero bytes long.
    EXPECT_EQ(test::ReadFile(folder_ + "/database.db").size(), 0u);
}

TEST_F(WebCacheTest, SizeLimitEmptiesTheCacheOrStopsStoring) {
    // 2 KB is 2048 bytes. Each reply here is a 78-byte head plus a 1500-byte body, 1578 bytes, so
    // one fits and two, 3156, do not.
    settings_.KbytesCache = 2;
    Open();
    Fetch(Get("/a"), Reply(std::string(1500, 'a')));
    cache_->SaveIndex(false);
    EXPECT_EQ(cache_->EntryCount(), 1u);
    Fetch(Get("/b"), Reply(std::string(1500, 'b')));
    cache_->SaveIndex(false);  // 3 KB, over the limit, nothing in flight: emptied
    EXPECT_EQ(cache_->EntryCount(), 0u);
    EXPECT_EQ(ListDirectory(folder_, "*.tmp").size(), 0u);
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), CacheText(TEXT_CACHE_EMPTIED_FULL));
    // Emptying the cache for size sets bit 0x02.
    EXPECT_TRUE(settings_.FlagsCache & 0x02);

    // Over the limit while a request is in flight: the emptying waits for the housekeeping.
    Fetch(Get("/a"), Reply(std::string(1500, 'a')));
    Fetch(Get("/b"), Reply(std::string(1500, 'b')));
    CacheReplyFilter waiting(cache_);
    std::shared_ptr<CacheTicket> t = cache_->MakeProbe(Get("/c"), "origin", 80);
    // RequestSent alone, with no ApplyCache, is enough to make a request count as in flight.
    waiting.RequestSent(t);
    cache_->SaveIndex(false);
    EXPECT_EQ(cache_->EntryCount(), 2u);
    // This time the emptying is only requested and logged as full, and bit 0x02 stays clear.
    EXPECT_TRUE(cache_->ClearRequested());
    EXPECT_EQ(log_.back(), CacheText(TEXT_CACHE_FULL));
    EXPECT_FALSE(settings_.FlagsCache & 0x02);
    cache_->Housekeeping();
    // With the request still open, Housekeeping logs the postponement as its second-to-last
    // message.
    EXPECT_EQ(log_[log_.size() - 2], CacheText(TEXT_CACHE_EMPTY_POSTPONED));
    EXPECT_EQ(cache_->EntryCount(), 2u);
    waiting.Finish();
    cache_->Housekeeping();
    // Once the filter has finished, the next housekeeping carries out the requested emptying.
    EXPECT_EQ(cache_->EntryCount(), 0u);
    EXPECT_FALSE(cache_->ClearRequested());
    EXPECT_NE(std::find(log_.begin(), log_.end(), CacheText(TEXT_CACHE_EMPTIED)), log_.end());

    // Without bit 0x08 the cache stays as it is and new pages are not stored.
    settings_.FlagsCache &= ~0x08;
    Fetch(Get("/a"), Reply(std::string(1500, 'a')));
    Fetch(Get("/b"), Reply(std::string(1500, 'b')));
    cache_->SaveIndex(false);
    // Without bit 0x08, going over the limit neither empties the cache nor sets 0x02.
    EXPECT_EQ(cache_->EntryCount(), 2u);
    EXPECT_FALSE(settings_.FlagsCache & 0x02);
    Fetch(Get("/c"), Reply("c"));
    EXPECT_EQ(cache_->EntryCount(), 2u);
}

TEST_F(WebCacheTest, ClearWhileAClientIsBeingAnsweredKeepsItsPageWhole) {
    Open();
    // The 200000-byte body keeps the hit going, so Clear runs while the rest of the page is still
    // to be sent.
    const std::string reply = Reply(std::string(200000, 'q'));
    Fetch(Get("/big"), reply);
    std::string got;
    bool cleared = false;
    std::shared_ptr<CacheTicket> t = cache_->MakeProbe(Get("/big"), "origin", 80);
    std::string req = Get("/big");
    uint32_t flags = cache_->ApplyCache([&](std::string_view b) {
        if (!cleared) {
            cache_->Clear();  // the console empties the cache while the first block goes out
            cleared = true;
        }
        got.append(b);
        return true;
    }, req, t);
    EXPECT_EQ(flags, RF_FROM_CACHE);
    // The client still gets every byte of the page.
    EXPECT_EQ(got.size(), reply.size());
    EXPECT_EQ(cache_->EntryCount(), 0u);
    // Once the serve ends, the entry and its file are gone.
    EXPECT_EQ(ListDirectory(folder_, "*.tmp").size(), 0u);
}

TEST_F(WebCacheTest, PurgeKeepsOnlyTheEntriesFiles) {
    Open();
    Fetch(Get("/a"), Reply("a"));
    test::WriteFile(folder_ + "/Iorphan.tmp", "x");
    test::WriteFile(folder_ + "/keep.txt", "x");
    // Removes .tmp files that no record names and leaves files of other types.
    cache_->PurgeTempFiles();
    std::vector<std::string> tmp = ListDirectory(folder_, "*.tmp");
    ASSERT_EQ(tmp.size(), 1u);
    // The one .tmp file left is the entry's page file.
    EXPECT_EQ(folder_ + "/" + tmp[0], PageFile());
    EXPECT_TRUE(test::FileExists(folder_ + "/keep.txt"));
}

TEST_F(WebCacheTest, AStartWithoutAnIndexWritesAnEmptyOne) {
    Open();
    // A start with no index writes an empty database.db right away.
    EXPECT_TRUE(test::FileExists(folder_ + "/database.db"));
    EXPECT_EQ(test::ReadFile(folder_ + "/database.db"), "");
    cache_.reset();
    settings_.FlagsCache = 0x5A;  // cache off: nothing is made
    test::TempHome other;
    folder_ = other.Path("Cache");
    Open();
    // With the cache off, the folder is not even created.
    EXPECT_FALSE(test::FileExists(folder_));
}

TEST_F(WebCacheTest, RefreshPassRenewsPopularPages) {
    settings_.FlagsCache |= 0x20;
    Open();
    Fetch(Get("/a"), Reply("a", "Last-Modified: Mon, 01 Jan 1990 10:00:00 GMT\r\n"));
    Fetch(Get("/b"), Reply("b"));
    Fetch(Get("/c"), Reply("c"));
    // Each page now has hitCount 1, so the mean is 1 and all three pages qualify.
    for (const char* p : {"/a", "/b", "/c"}) Fetch(Get(p), "");  // one hit each
    clock_.Advance(1000);

    // RefreshPass gives 1 here; the refresh test without bit 0x20 shows it giving 0.
    EXPECT_EQ(cache_->RefreshPass(), 1);
    // The first pass asks for every page at least as popular as the mean, at most MaxSocket AutoRefresh.
    ASSERT_EQ(connector_.sent.size(), 3u);
    EXPECT_EQ(connector_.sent[0].host, "origin");
    EXPECT_EQ(connector_.sent[0].port, 80);
    // A refresh request is a fixed HTTP/1.0 GET, conditional on the stored Last-Modified, for the
    // stored host and with keep-alive.
    EXPECT_EQ(connector_.sent[0].request,
              "GET /a HTTP/1.0\r\n"
              "If-Modified-Since: Mon, 01 Jan 1990 10:00:00 GMT\r\n"
              "Accept: */*\r\n"
              "Accept-Language: en-us\r\n"
              "User-Agent: Mozilla/4.0 (compatible; Tavlin-Share)\r\n"
              "Host: origin\r\n"
              "Proxy-Connection: Keep-Alive.\r\n"
              "\r\n");

    // Their replies: /a is unchanged (304), /b changed (200), /c is gone (404).
    auto answer = [&](size_t i, std::string reply) {
        CacheReplyFilter filter(cache_);
        filter.RequestSent(connector_.sent[i].ticket);
        bool close = false;
        // The second argument is false here, unlike in Fetch. Each refresh reply is expected to
        // ask for its connection to be closed.
        filter.Process(reply, false, &close);
        return close;
    };
    clock_.Advance(1000);
    EXPECT_TRUE(answer(0, "HTTP/1.0 304 Not Modified\r\n\r\n"));
    EXPECT_TRUE(answer(1, Reply("b, new")));
    EXPECT_TRUE(answer(2, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    std::vector<CacheRecord> recs = cache_->Records();
    // The 404 does not remove /c; all three records remain.
    ASSERT_EQ(recs.size(), 3u);
    // The 304 renews validated to 2 seconds (two steps of 1000 ms) and leaves the hit count at 1.
    EXPECT_EQ(recs[0].validated.wSecond, 2);
    EXPECT_EQ(recs[0].hitCount, 1);
    // The 200 replaces /b's page and resets its hit count to 0.
    EXPECT_EQ(test::ReadFile(std::string(FieldText(recs[1].pagePath))), Reply("b, new"));
    EXPECT_EQ(recs[1].hitCount, 0);
    EXPECT_TRUE(cache_->IsIdle());

    // A second pass soon after: /a has 3 hits, /b none (renewed), /c one: the mean is 1, so /b waits.
    Fetch(Get("/a"), "");
    Fetch(Get("/a"), "");
    connector_.sent.clear();
    clock_.Advance(1000);
    // The mean is the integer 4 / 3, which is 1.
    EXPECT_EQ(cache_->RefreshPass(), 1);
    // /a with 3 hits and /c with 1 reach the mean; /b with 0 is left out.
    ASSERT_EQ(connector_.sent.size(), 2u);
    EXPECT_EQ(connector_.sent[0].request.substr(0, 7), "GET /a ");
    EXPECT_EQ(connector_.sent[1].request.substr(0, 7), "GET /c ");
    EXPECT_TRUE(answer(0, "HTTP/1.0 304 Not Modified\r\n\r\n"));
    EXPECT_TRUE(answer(1, "HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n"));

    // Every use and refresh count is given back, whatever the outcome: the entries can still go.
    cache_->Clear();
    EXPECT_EQ(cache_->EntryCount(), 0u);

    // A connection that cannot be made gives its counts back too.
    Fetch(Get("/d"), Reply("d"));
    connector_.refuse = true;
    // Four hours on, the refused connection still lets the pass report 1.
    clock_.Advance(14400 * 1000);
    EXPECT_EQ(cache_->RefreshPass(), 1);
    // At hang-up every refresh connection still open is closed.
    cache_->CloseRefreshConnections();
    // One CloseAll call for the hang-up.
    EXPECT_EQ(connector_.closed, 1);
    // MaxDaysCache 0 with bit 0x10 set makes /d go at the next SaveIndex, with its counts from the
    // refused refresh already given back.
    settings_.MaxDaysCache = 0;
    settings_.FlagsCache |= 0x10;
    clock_.Advance(1000);
    cache_->SaveIndex(false);
    EXPECT_EQ(cache_->EntryCount(), 0u);
}

TEST_F(WebCacheTest, RefreshPassNeedsItsBitAndLimitsItsConnections) {
    Open();
    for (int i = 0; i < 5; ++i) Fetch(Get("/" + std::to_string(i)), Reply("x"));
    EXPECT_EQ(cache_->RefreshPass(), 0);  // 0x20 not set
    settings_.FlagsCache |= 0x20;
    settings_.MaxSocketAutoRefresh = 2;
    // With no hits the mean is 0 and all five pages qualify, but only MaxSocketAutoRefresh of
    // them, 2, are sent.
    EXPECT_EQ(cache_->RefreshPass(), 1);
    EXPECT_EQ(connector_.sent.size(), 2u);
}

TEST_F(WebCacheTest, AnInvalidClockCachesNothing) {
    Open();
    clock_.SetWall(-62135596800000LL);  // year 1
    // A wall clock at year 1 makes every request uncacheable, and CheckLimits gives 0.
    EXPECT_EQ(cache_->MakeProbe(Get("/a"), "h", 80)->kind, CacheRequestTicket::Kind::Uncacheable);
    EXPECT_EQ(cache_->CheckLimits(), 0);
}

}  // namespace
}  // namespace kx
