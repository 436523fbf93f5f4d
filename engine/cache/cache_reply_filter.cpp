/*
 * Follows the replies on one server connection in step with the requests sent on it. RequestSent
 * queues each ticket. Process frames each reply by its head and Content-Length, and HeadComplete
 * decides whether the reply is stored, whether the cached page replaces a 304, or whether it
 * simply passes through. EndReply closes a reply once its body is counted down. Desync stops all
 * matching for good and releases every waiting ticket, while Finish, also run by the destructor,
 * releases what is left.
 */
#include "engine/cache/cache_reply_filter.h"

#include <algorithm>

#include "engine/cache/cache_headers.h"
#include "engine/relay/server_socket.h"
#include "platform/base/record.h"

namespace kx {

namespace {

// Every kind except Uncacheable counts as a cache ticket and takes part in the in-flight count.
bool IsCacheTicket(const CacheRequestTicket& t) { return t.kind != CacheRequestTicket::Kind::Uncacheable; }

}  // namespace

CacheReplyFilter::CacheReplyFilter(std::shared_ptr<WebCache> cache) : cache_(std::move(cache)) {}

CacheReplyFilter::~CacheReplyFilter() { Finish(); }

void CacheReplyFilter::RequestSent(std::shared_ptr<CacheTicket> ticket) {
    auto t = std::dynamic_pointer_cast<CacheRequestTicket>(ticket);
    if (!t) return;
    // Once framing is lost no reply is matched any more, so a new ticket is released at once
    // instead of being queued.
    if (desync_) {
        cache_->ReleaseTicket(*t);
        return;
    }
    if (IsCacheTicket(*t)) cache_->EnterInFlight();
    pending_.push_back(std::move(t));
}

// Touches only a plain field of the socket; without the type check the cache's library parts link without
// the relay's (its tests run without a document).
__attribute__((no_sanitize("vptr"))) int CacheReplyFilter::ServerData(std::string& chunk, RequestSocket* client,
                                                                       ServerSocket& socket) {
    bool closeAfter = false;
    int status = Process(chunk, client != nullptr, &closeAfter);
    // Only a connection with no client, such as a refresh, is told to close after this chunk, and
    // only when it is not already closed.
    if (closeAfter && !client && socket.state != ServerSocket::kClosed) socket.state = ServerSocket::kCloseAfterChunk;
    return status;
}

int CacheReplyFilter::Process(std::string& chunk, bool hasClient, bool* closeAfter) {
    // Clearing bit 0x01 of the cache flags stops the connection from being followed.
    if (!(cache_->FlagsCache() & 0x01)) Desync(closeAfter);
    if (desync_) return chunk.empty() ? 1 : 2;
    std::string out;
    bool stored = false;
    const std::string_view in(chunk);
    size_t pos = 0;
    while (pos < in.size() && !desync_) {
        if (!cur_) {
            // A reply starts here: it answers the oldest request still waiting.
            size_t n = std::min<size_t>(5, in.size() - pos);
            // A reply must start with "HTTP/" and have a request waiting. Only as many bytes as
            // the chunk holds are compared, so a chunk ending in "HT" still matches.
            if (pending_.empty() || in.substr(pos, n) != std::string_view("HTTP/", n)) {
                Desync(closeAfter);
                break;
            }
            cur_ = std::make_unique<Reply>();
            cur_->ticket = std::move(pending_.front());
            pending_.pop_front();
            cur_->holdHead = hasClient && cur_->ticket->kind == CacheRequestTicket::Kind::Revalidate;
        }
        Reply& r = *cur_;
        if (!r.headDone) {
            const size_t before = r.head.size();
            r.head.append(in.substr(pos));
            const size_t end = ReplyHeadEnd(r.head, before >= 2 ? before - 2 : 0);
            if (end == 0) {
                // An unfinished head goes to the client as it arrives, unless it is held for a
                // revalidation.
                if (!r.holdHead) out.append(in.substr(pos));
                pos = in.size();
                // Past kMaxReplyHead the reply is given up, and a held head is released to the
                // client before framing ends.
                if (r.head.size() > kMaxReplyHead) {
                    if (r.holdHead) out.append(r.head);
                    r.holdHead = false;
                    Desync(closeAfter);
                }
                break;
            }
            // end counts from the head's start. With 30 head bytes held and end at 50, the first
            // 20 bytes of this chunk finish the head, and resize cuts off the rest that was
            // appended.
            const size_t used = end - before;
            r.head.resize(end);
            if (!r.holdHead) out.append(in.substr(pos, used));
            pos += used;
            r.headDone = true;
            HeadComplete(out, hasClient, closeAfter, stored);
            continue;
        }
        // Body bytes are taken only up to the announced length; whatever follows starts the next
        // reply on the next turn of the loop.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(r.remaining, in.size() - pos));
        out.append(in.substr(pos, take));
        if (r.store) {
            cache_->WriteChunk(*r.store, in.substr(pos, take));
            stored = true;
        }
        r.remaining -= take;
        pos += take;
        if (r.remaining == 0) EndReply(closeAfter);
    }
    // Whatever follows a loss of framing passes as it came.
    if (pos < in.size()) out.append(in.substr(pos));
    chunk.swap(out);
    // The result is 1 when nothing goes to the client, 8 when any bytes went into a store, and 2
    // otherwise.
    if (chunk.empty()) return 1;
    return stored ? 8 : 2;
}

void CacheReplyFilter::HeadComplete(std::string& out, bool hasClient, bool* closeAfter, bool& stored) {
    Reply& r = *cur_;
    CacheRequestTicket& t = *r.ticket;
    const int status = ReplyStatus(r.head);
    // Releases a held head into out once; later calls add nothing because holdHead is cleared.
    auto emitHead = [&] {
        if (r.holdHead) out.append(r.head);
        r.holdHead = false;
    };
    if (status < 0) {
        emitHead();
        Desync(closeAfter);
        return;
    }
    // A 101 is left to the code below, where it counts as unframed and ends the following.
    if (status >= 100 && status < 200 && status != 101) {
        // An interim answer: the final reply to the same request follows.
        emitHead();
        r.head.clear();
        r.headDone = false;
        // The final reply's head is held again under the same rule.
        r.holdHead = hasClient && t.kind == CacheRequestTicket::Kind::Revalidate;
        return;
    }
    LeaveInFlight(r);
    // HEAD replies, 204 and 304 have no body whatever their headers say. A missing or unusable
    // length, such as with Transfer-Encoding, leaves the reply unframed.
    const bool noBody = t.headRequest || status == 204 || status == 304;
    const int64_t length = noBody ? 0 : ReplyBodyLength(r.head);
    const bool framed = status != 101 && length >= 0;
    r.remaining = framed ? static_cast<uint64_t>(length) : 0;

    if (status == 304 && t.kind == CacheRequestTicket::Kind::Revalidate && hasClient) {
        // The copy is still good: the client gets it in place of the 304.
        const CacheRecord rec = cache_->SnapshotRecord(*t.entry);
        std::string page;
        // The whole cached file is gathered into page first, so none of it reaches the client
        // unless sending succeeded; otherwise the 304 head itself is passed on.
        int sent = cache_->SendCachedFile([&page](std::string_view bytes) {
            page.append(bytes);
            return true;
        }, std::string(FieldText(rec.pagePath)), rec.expectedSize);
        if (sent == CACHE_SENT) {
            out.append(page);
            r.holdHead = false;
            cache_->ReleaseTicket(t, true);
        } else {
            emitHead();
            cache_->ReleaseTicket(t);
        }
    } else if (status == 304 && t.kind == CacheRequestTicket::Kind::Refresh) {
        cache_->ReleaseTicket(t, true);
        *closeAfter = true;
    } else if (status == 200 && framed && !t.headRequest && IsCacheTicket(t) && !t.privateRequest &&
               ReplyIsShareable(r.head)) {
        emitHead();
        // The expected size is the head plus the body: a 300-byte head with Content-Length 1000
        // gives 1300, the total that WriteChunk's bytes must reach. The head is written first.
        r.store = cache_->BeginStore(t, r.head, static_cast<int64_t>(r.head.size()) + length);
        if (r.store) {
            cache_->WriteChunk(*r.store, r.head);
            stored = true;
        }
    } else {
        emitHead();
        // A page the server now marks as private (or encodes) is no longer shared from the cache.
        if (status == 200 && t.kind != CacheRequestTicket::Kind::Uncacheable &&
            t.kind != CacheRequestTicket::Kind::Probe && !ReplyIsShareable(r.head))
            cache_->DoomEntry(t.entry);
        cache_->ReleaseTicket(t);
        if (t.kind == CacheRequestTicket::Kind::Refresh) *closeAfter = true;
    }
    // Without framing, nothing after this head is followed, and the body passes as raw bytes.
    if (!framed) {
        Desync(closeAfter);
        return;
    }
    // A reply with no body ends together with its head.
    if (r.remaining == 0) EndReply(closeAfter);
}

void CacheReplyFilter::EndReply(bool* closeAfter) {
    if (!cur_) return;
    Reply& r = *cur_;
    // FinishStore keeps the page only when every expected byte was written, so a store cut short
    // by a desync is discarded.
    if (r.store) {
        cache_->FinishStore(*r.store);
        r.store.reset();
    }
    LeaveInFlight(r);
    // closeAfter is null when called from Finish, where there is no chunk to close after.
    if (r.ticket->kind == CacheRequestTicket::Kind::Refresh && closeAfter) *closeAfter = true;
    cache_->ReleaseTicket(*r.ticket);
    cur_.reset();
}

void CacheReplyFilter::LeaveInFlight(Reply& reply) {
    if (reply.leftInFlight) return;
    reply.leftInFlight = true;
    if (IsCacheTicket(*reply.ticket)) cache_->LeaveInFlight();
}

void CacheReplyFilter::ReleasePending() {
    while (!pending_.empty()) {
        std::shared_ptr<CacheRequestTicket> t = std::move(pending_.front());
        pending_.pop_front();
        if (IsCacheTicket(*t)) cache_->LeaveInFlight();
        cache_->ReleaseTicket(*t);
    }
}

void CacheReplyFilter::Desync(bool* closeAfter) {
    desync_ = true;
    // The reply under way is no longer followed: a store of it is incomplete and goes.
    EndReply(closeAfter);
    ReleasePending();
}

// A second call finds cur_ reset and pending_ empty, so it does nothing.
void CacheReplyFilter::Finish() {
    EndReply(nullptr);
    ReleasePending();
}

}  // namespace kx
