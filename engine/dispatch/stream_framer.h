// Resumable framers for what a relayed client sends on the rows that parse text: they hold the first data
// until a whole line (or a whole request head) is in, so a request split across receives is still
// recognised, and they tell request heads from body bytes, which pass through unexamined.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// A request line or command line longer than this closes the connection.
constexpr size_t kMaxFirstLine = 4096;
// A request head (request line and headers) longer than this closes the connection.
constexpr size_t kMaxRequestHead = 65536;

struct StreamPiece {
    enum Kind { Head, Body } kind;
    std::string bytes;
};

enum class FrameError {
    None,
    LineTooLong,    // no line end within kMaxFirstLine bytes
    HeadTooLong,    // no end of head within kMaxRequestHead bytes
    BadLength,      // Content-Length not a number, repeated with another value, or beside Transfer-Encoding
    BadEncoding,    // a Transfer-Encoding other than chunked
    BadChunk,       // a chunk size line that is not hexadecimal, or a chunk without its line end
};

const char* FrameErrorText(FrameError e);

// HTTP rows: request heads (held until complete) and their bodies, framed by Content-Length or chunked
// encoding. A first line that does not start like a request the proxy knows (GET, POST, HEAD, CONNECT) is
// handed over as a head at once, so the dispatcher can refuse it.
class HttpRequestFramer {
public:
    // Appends what is complete to out; false once the stream is malformed (error() says why).
    bool Feed(std::string_view data, std::vector<StreamPiece>& out);
    // Everything from now on is body: the connection became a tunnel.
    void SetPassThrough() { mode_ = Mode::PassThrough; }
    FrameError error() const { return error_; }
    size_t held() const { return held_.size(); }

private:
    enum class Mode { Head, Length, ChunkSize, ChunkData, ChunkDataEnd, Trailer, PassThrough, Failed };
    bool TakeHead(std::vector<StreamPiece>& out);
    bool StartBody(std::string_view head);
    bool ChunkLine(std::string_view line);
    bool Fail(FrameError e);
    void EmitBody(std::string_view bytes, std::vector<StreamPiece>& out);

    Mode mode_ = Mode::Head;
    FrameError error_ = FrameError::None;
    std::string held_;        // head bytes, or the current chunk-size or trailer line
    uint64_t remaining_ = 0;  // body or chunk bytes still to pass
};

// FTP and POP3 rows: whole command lines, each up to kMaxFirstLine bytes.
class LineFramer {
public:
    bool Feed(std::string_view data, std::vector<StreamPiece>& out);
    FrameError error() const { return error_; }
    size_t held() const { return held_.size(); }

private:
    FrameError error_ = FrameError::None;
    std::string held_;
};

}  // namespace kx
