// Cuts the byte stream of a mail connection into the pieces the protocol handlers work on: a piece ends
// after a line feed or when it holds `maxPiece` bytes, so a longer line comes out as several pieces.
//
// Each piece says what came before it: a line feed (so the piece begins a command line), or a whole
// CR LF (so it begins a line of message data, where a bare line feed is no line end). The SMTP end of
// data (a piece ".\r\n" after a CR LF) and the removal of the transparency dot rely on the second, so
// the remainder of a cut long line, or the text after a bare line feed, can never end the message data.
//
// Feed and Next may be called in any interleaving; the splitter keeps only what was fed and not yet
// handed out.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kx::mail {

struct LinePiece {
    std::string text;
    bool startsLine = true;  // stream start, or the previous piece ended with a line feed
    bool afterCrLf = true;   // stream start, or the bytes before the piece end with CR LF
    bool endsLine = false;   // the piece ends with a line feed
};

class LineSplitter {
public:
    static constexpr size_t kDefaultMaxPiece = 4095;

    explicit LineSplitter(size_t maxPiece = kDefaultMaxPiece) : maxPiece_(maxPiece ? maxPiece : 1) {}

    void Feed(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }
    // The next complete piece; false when what is buffered holds neither a line feed nor maxPiece bytes.
    bool Next(LinePiece& out);
    // A final piece without line feed (what is left when the peer has closed); false when empty.
    bool TakeRest(LinePiece& out);
    size_t Buffered() const { return buffer_.size() - pos_; }
    // Back to the state at the start of a stream.
    void Reset();

private:
    void Emit(LinePiece& out, size_t length);

    size_t maxPiece_;
    std::string buffer_;
    size_t pos_ = 0;
    bool afterLf_ = true;
    bool afterCrLf_ = true;
    bool lastEndedCr_ = false;  // the last piece ended with a CR (a CR LF cut between two pieces)
};

}  // namespace kx::mail
