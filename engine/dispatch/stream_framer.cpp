/*
 * Splits a client's byte stream into request heads and body bytes across any number of receives.
 * HttpRequestFramer::Feed is a state machine over mode_. In Head it gathers bytes in held_, and
 * TakeHead cuts out a complete head whose framing headers StartBody reads to choose Length,
 * ChunkSize or Head for what follows. The chunk states walk the size line, data, line end and
 * trailer through ChunkLine, and any error goes through Fail, after which every Feed returns
 * false. LineFramer simply emits each newline-ended line as a Head piece.
 */
#include "engine/dispatch/stream_framer.h"

#include <algorithm>

#include "engine/dispatch/http_headers.h"
#include "engine/dispatch/http_request.h"
#include "engine/dispatch/text_scan.h"

namespace kx {

// A value outside the enum falls past the switch to the generic text.
const char* FrameErrorText(FrameError e) {
    switch (e) {
    case FrameError::None: return "no error";
    case FrameError::LineTooLong: return "request line too long";
    case FrameError::HeadTooLong: return "request headers too long";
    case FrameError::BadLength: return "bad Content-Length";
    case FrameError::BadEncoding: return "unsupported Transfer-Encoding";
    case FrameError::BadChunk: return "bad chunk framing";
    }
    return "error";
}

namespace {

bool KnownRequestStart(std::string_view line) {
    return HttpMethodLength(line) != 0 || StartsWithNoCase(line, "CONNECT ");
}

// Values of every header line called name (case ignored), in order, blanks around them trimmed.
std::vector<std::string> AllHeaderValues(std::string_view head, std::string_view name) {
    std::vector<std::string> values;
    size_t lf = head.find('\n');  // the request line is no header
    while (lf != std::string_view::npos && lf + 1 < head.size()) {
        size_t start = lf + 1;
        lf = head.find('\n', start);
        std::string_view line = head.substr(start, (lf == std::string_view::npos ? head.size() : lf) - start);
        // The name carries its colon, so "Content-Length:" never matches "Content-Length-X:"; on a
        // mismatch lf already points at this line's end, and the loop goes on from there.
        if (!StartsWithNoCase(line, name)) continue;
        std::string_view value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        values.emplace_back(value);
    }
    return values;
}

// Minus one marks a character that is not hexadecimal; ChunkLine stops reading a size at it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Clearing held_ drops any partial head, and mode_ Failed makes every later Feed return false at
// once.
bool HttpRequestFramer::Fail(FrameError e) {
    error_ = e;
    mode_ = Mode::Failed;
    held_.clear();
    return false;
}

// Adjacent body bytes are merged into the last piece, so an unbroken run of body bytes in one Feed
// becomes a single Body piece.
void HttpRequestFramer::EmitBody(std::string_view bytes, std::vector<StreamPiece>& out) {
    if (bytes.empty()) return;
    if (!out.empty() && out.back().kind == StreamPiece::Body)
        out.back().bytes.append(bytes);
    else
        out.push_back({StreamPiece::Body, std::string(bytes)});
}

bool HttpRequestFramer::StartBody(std::string_view head) {
    std::vector<std::string> encodings = AllHeaderValues(head, "Transfer-Encoding:");
    std::vector<std::string> lengths = AllHeaderValues(head, "Content-Length:");
    if (!encodings.empty()) {
        // A head that carries both framings is refused.
        if (!lengths.empty()) return Fail(FrameError::BadLength);
        // Only a final "chunked" coding frames a request body.
        const std::string& last = encodings.back();
        // Example: "gzip, chunked" yields "chunked" and is accepted; "chunked, gzip" yields "gzip"
        // and fails with BadEncoding.
        size_t comma = last.rfind(',');
        std::string_view coding = comma == std::string::npos ? std::string_view(last)
                                                             : std::string_view(last).substr(comma + 1);
        while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
        if (!EqualsNoCase(coding, "chunked")) return Fail(FrameError::BadEncoding);
        mode_ = Mode::ChunkSize;
        return true;
    }
    if (lengths.empty()) {
        // With neither header there is no body, and the next bytes start another head.
        mode_ = Mode::Head;
        return true;
    }
    uint64_t length = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const std::string& text = lengths[i];
        // At most 18 digits keeps the value below 10^18, well inside uint64_t, so the accumulation
        // cannot wrap. Repeated headers must carry the same number: "5" and "5" pass, "5" and "6"
        // fail.
        if (text.empty() || text.size() > 18) return Fail(FrameError::BadLength);
        uint64_t value = 0;
        for (char c : text) {
            if (!IsAsciiDigit(c)) return Fail(FrameError::BadLength);
            value = value * 10 + uint64_t(c - '0');
        }
        if (i > 0 && value != length) return Fail(FrameError::BadLength);
        length = value;
    }
    remaining_ = length;
    // Content-Length 0 goes straight back to Head, like a head with no length.
    mode_ = length > 0 ? Mode::Length : Mode::Head;
    return true;
}

bool HttpRequestFramer::TakeHead(std::vector<StreamPiece>& out) {
    size_t lf = held_.find('\n');
    if (lf == std::string::npos) {
        // With no line end yet, it fails only once the partial line has reached the limit;
        // otherwise it keeps holding.
        if (held_.size() >= kMaxFirstLine) return Fail(FrameError::LineTooLong);
        return true;  // wait for the rest of the line
    }
    if (lf >= kMaxFirstLine) return Fail(FrameError::LineTooLong);
    // The test sees the first line with its newline, so a request split across receives is
    // classified only once that line is whole.
    if (!KnownRequestStart(std::string_view(held_).substr(0, lf + 1))) {
        // Not a request the proxy handles: let the dispatcher see it now and refuse it.
        out.push_back({StreamPiece::Head, std::move(held_)});
        held_.clear();
        mode_ = Mode::PassThrough;
        return true;
    }
    // A zero from HeadLength is treated as an incomplete head, which is held until it reaches
    // kMaxRequestHead bytes.
    size_t headLen = HeadLength(held_);
    if (headLen == 0) {
        if (held_.size() >= kMaxRequestHead) return Fail(FrameError::HeadTooLong);
        return true;
    }
    if (headLen > kMaxRequestHead) return Fail(FrameError::HeadTooLong);
    std::string head = held_.substr(0, headLen);
    held_.erase(0, headLen);
    // StartBody runs before the CONNECT test, so a CONNECT with conflicting framing headers still
    // fails; a valid one then switches to PassThrough whatever mode StartBody chose.
    if (!StartBody(head)) return false;
    if (StartsWithNoCase(head, "CONNECT ")) mode_ = Mode::PassThrough;  // a tunnel follows
    out.push_back({StreamPiece::Head, std::move(head)});
    return true;
}

bool HttpRequestFramer::Feed(std::string_view data, std::vector<StreamPiece>& out) {
    if (mode_ == Mode::Failed) return false;
    std::string carry;  // bytes held for a head that turned out to be followed by body bytes
    std::string_view rest = data;
    while (!rest.empty()) {
        switch (mode_) {
        case Mode::Failed:
            return false;
        case Mode::PassThrough:
            EmitBody(rest, out);
            return true;
        case Mode::Head: {
            held_.append(rest);
            rest = {};
            // Several pipelined heads in one receive are taken one after another. The loop stops
            // when a head needs more bytes, when a body or tunnel mode begins, or when nothing is
            // left held.
            for (;;) {
                size_t before = out.size();
                if (!TakeHead(out)) return false;
                if (out.size() == before) return true;  // waiting for the rest of the head
                if (mode_ != Mode::Head || held_.empty()) break;
            }
            // Bytes held after the last head belong to its body or tunnel; moving them to carry
            // frees held_, and the next pass of the outer loop feeds them through the new mode.
            carry = std::move(held_);
            held_.clear();
            rest = carry;
            break;
        }
        case Mode::Length: {
            // remaining_ may exceed what this receive holds; for example, remaining_ 10 with 4
            // bytes in rest emits 4 and leaves 6 for the next Feed.
            size_t take = size_t(std::min<uint64_t>(remaining_, rest.size()));
            EmitBody(rest.substr(0, take), out);
            rest.remove_prefix(take);
            remaining_ -= take;
            if (remaining_ == 0) mode_ = Mode::Head;
            break;
        }
        case Mode::ChunkData: {
            size_t take = size_t(std::min<uint64_t>(remaining_, rest.size()));
            EmitBody(rest.substr(0, take), out);
            rest.remove_prefix(take);
            remaining_ -= take;
            if (remaining_ == 0) mode_ = Mode::ChunkDataEnd;
            break;
        }
        case Mode::ChunkSize:
        case Mode::Trailer:
        case Mode::ChunkDataEnd: {
            // Framing lines go to the output unchanged as body bytes, while a copy gathers in
            // held_ so the line can be parsed once it ends.
            size_t lf = rest.find('\n');
            size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
            held_.append(rest.substr(0, take));
            EmitBody(rest.substr(0, take), out);
            rest.remove_prefix(take);
            if (lf == std::string_view::npos) {
                // A chunk framing line still without its line end after kMaxFirstLine bytes fails.
                if (held_.size() > kMaxFirstLine) return Fail(FrameError::BadChunk);
                return true;
            }
            std::string line = std::move(held_);
            held_.clear();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!ChunkLine(line)) return false;
            break;
        }
        }
    }
    return true;
}

bool HttpRequestFramer::ChunkLine(std::string_view line) {
    if (mode_ == Mode::ChunkDataEnd) {
        // After chunk data, only an empty line is allowed.
        if (!line.empty()) return Fail(FrameError::BadChunk);
        mode_ = Mode::ChunkSize;
        return true;
    }
    if (mode_ == Mode::Trailer) {
        // Trailer lines other than the blank one pass without inspection; the blank line ends the
        // message and a new head may follow.
        if (line.empty()) mode_ = Mode::Head;
        return true;
    }
    uint64_t size = 0;
    size_t i = 0;
    for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
        // Refusing once the top eight bits are in use keeps size * 16 + 15 from wrapping, so sizes
        // stay below 2^60.
        if (size >> 56) return Fail(FrameError::BadChunk);
        size = size * 16 + uint64_t(HexValue(line[i]));
    }
    // At least one hex digit is required, and anything after the digits must start with ';' or a
    // blank: "1a;x=y" gives 26, while "1g" and "" fail.
    if (i == 0 || (i < line.size() && line[i] != ';' && line[i] != ' ' && line[i] != '\t'))
        return Fail(FrameError::BadChunk);
    // Size zero marks the last chunk, and the trailer follows.
    if (size == 0) {
        mode_ = Mode::Trailer;
    } else {
        remaining_ = size;
        mode_ = Mode::ChunkData;
    }
    return true;
}

bool LineFramer::Feed(std::string_view data, std::vector<StreamPiece>& out) {
    if (error_ != FrameError::None) return false;
    held_.append(data);
    size_t start = 0;
    for (;;) {
        size_t lf = held_.find('\n', start);
        if (lf == std::string::npos) break;
        // A complete line, newline included, may be kMaxFirstLine bytes long; for example, 4095
        // characters plus the newline pass.
        if (lf + 1 - start > kMaxFirstLine) {
            error_ = FrameError::LineTooLong;
            held_.clear();
            return false;
        }
        out.push_back({StreamPiece::Head, held_.substr(start, lf + 1 - start)});
        start = lf + 1;
    }
    held_.erase(0, start);
    // A leftover partial line of kMaxFirstLine bytes could only end past the limit, so it fails
    // now.
    if (held_.size() >= kMaxFirstLine) {
        error_ = FrameError::LineTooLong;
        held_.clear();
        return false;
    }
    return true;
}

}  // namespace kx
