#include "mail/session/line_splitter.h"

#include <cstring>

namespace kx::mail {

bool LineSplitter::Next(LinePiece& out) {
    size_t avail = buffer_.size() - pos_;
    size_t window = avail < maxPiece_ ? avail : maxPiece_;
    const void* lf = window ? std::memchr(buffer_.data() + pos_, '\n', window) : nullptr;
    size_t length;
    if (lf) {
        length = static_cast<size_t>(static_cast<const char*>(lf) - (buffer_.data() + pos_)) + 1;
    } else if (avail >= maxPiece_) {
        length = maxPiece_;
    } else {
        return false;
    }
    Emit(out, length);
    return true;
}

bool LineSplitter::TakeRest(LinePiece& out) {
    size_t avail = buffer_.size() - pos_;
    if (avail == 0) return false;
    Emit(out, avail < maxPiece_ ? avail : maxPiece_);
    return true;
}

void LineSplitter::Emit(LinePiece& out, size_t length) {
    out.text.assign(buffer_, pos_, length);
    out.startsLine = afterLf_;
    out.afterCrLf = afterCrLf_;
    out.endsLine = out.text.back() == '\n';
    afterLf_ = out.endsLine;
    afterCrLf_ = out.text.size() >= 2 ? out.text.compare(out.text.size() - 2, 2, "\r\n") == 0
                                      // a CR LF cut between two pieces is a CR LF as well
                                      : (out.text == "\n" && lastEndedCr_);
    lastEndedCr_ = out.text.back() == '\r';
    pos_ += length;
    // Keep the buffer small: drop what was handed out once it is most of it.
    if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
}

void LineSplitter::Reset() {
    buffer_.clear();
    pos_ = 0;
    afterLf_ = true;
    afterCrLf_ = true;
    lastEndedCr_ = false;
}

}  // namespace kx::mail
