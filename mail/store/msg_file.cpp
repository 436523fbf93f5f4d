/*
 * Encodes and decodes the store's message files: little-endian words, file names derived from ids,
 * and the record stream that BuildMsgFile lays out. A MsgSource supplies bytes, either from memory
 * or from an open file through a single read buffer, which WriteWordAt drops when it overwrites
 * buffered bytes. Each reader drives WalkMsgFile with a visitor and applies its own rule of
 * success: summing line lengths against the header, stopping at the first word record, or
 * collecting everything into MsgContent.
 */
#include "mail/store/msg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mail/util/text_util.h"

namespace kx::mail {

namespace {

// Size of one FileMsgSource buffer refill; a single read larger than this bypasses the buffer.
constexpr size_t kReadChunk = 64 * 1024;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only the name's letters are upper-cased, so the suffix must be passed in upper case:
// "0000002a.msg" matches ".MSG", but the suffix ".msg" would never match.
bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = name[name.size() - suffix.size() + i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != suffix[i]) return false;
    }
    return true;
}

// Layout matches what WalkMsgFile expects: magic, type, 32-bit data length, then the data bytes
// themselves.
void PutRecord(std::string& out, uint32_t type, std::string_view data) {
    PutLe32(out, MsgRecordMagic);
    PutLe32(out, type);
    PutLe32(out, static_cast<uint32_t>(data.size()));
    out.append(data);
}

void PutWordRecord(std::string& out, uint32_t type, uint32_t value) {
    std::string data;
    PutLe32(data, value);
    PutRecord(out, type, data);
}

// The string is sized to the record length before reading, and a zero-length record yields an
// empty string without calling ReadAt.
bool ReadText(MsgSource& src, const MsgRecordRef& r, std::string& out) {
    out.resize(r.length);
    return r.length == 0 || src.ReadAt(r.dataPos, out.data(), r.length);
}

}  // namespace

// Lowest byte first: 0x01020304 is appended as 04 03 02 01, the order GetLe32 reassembles.
void PutLe32(std::string& out, uint32_t value) {
    char b[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                 static_cast<char>(value >> 24)};
    out.append(b, 4);
}

uint32_t GetLe32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::string Hex8(uint32_t value) {
    // The id's bytes in memory order as hex pairs, pairs then reversed: big-endian hexadecimal.
    uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    char digits[8];
    BytesToHex(le, digits, 4);
    std::string out;
    // For 42 the memory-order digits are "2A000000"; taking pairs 3, 2, 1, 0 gives "0000002A".
    for (int pair = 3; pair >= 0; --pair) out.append(digits + 2 * pair, 2);
    return out;
}

std::string MsgFileName(uint32_t id) { return Hex8(id) + ".MSG"; }
std::string MsgTempFileName(uint32_t id) { return Hex8(id) + ".TMP"; }

bool MsgIdFromFileName(std::string_view name, uint32_t* id) {
    // Only hexadecimal digits: the generic decoder would read "0000000G" as 0x10, the id of another file.
    if (name.size() != 12 || !EndsWithNoCase(name, ".MSG")) return false;
    for (size_t i = 0; i < 8; ++i)
        if (!IsHexDigit(name[i])) return false;
    char reversed[8];
    // Undoes Hex8's pair reversal: "0000002A" becomes "2A000000", which decodes to bytes 2A 00 00
    // 00 and then to 42 through GetLe32.
    for (int pair = 0; pair < 4; ++pair) std::memcpy(reversed + 2 * pair, name.data() + 2 * (3 - pair), 2);
    uint8_t le[4];
    if (!HexToBytes(reversed, le, 4)) return false;
    *id = GetLe32(le);
    return true;
}

bool IsMsgTempFileName(std::string_view name) {
    if (name.size() != 12 || !EndsWithNoCase(name, ".TMP")) return false;
    for (size_t i = 0; i < 8; ++i)
        if (!IsHexDigit(name[i])) return false;
    return true;
}

std::string BuildMsgFile(uint32_t id, const std::optional<std::string>& host,
                         const std::optional<std::string>& sender, const std::vector<std::string>* recipients,
                         const std::vector<std::string>& lines, uint32_t flags, uint32_t date) {
    // Reservation estimate: header, the flags and date records (4 data bytes each) and every line
    // record. Host, sender and recipients are left to the extra 1024.
    size_t total = kMsgHeaderSize + 2 * (kMsgRecordHeaderSize + 4);
    uint32_t textSize = 0;
    for (const auto& l : lines) {
        total += kMsgRecordHeaderSize + l.size();
        textSize += static_cast<uint32_t>(l.size());
    }
    std::string out;
    out.reserve(total + 1024);
    PutLe32(out, MsgRecordMagic);
    PutLe32(out, id);
    // The text size counts only line data, the sum MsgSizeCheck later compares against.
    PutLe32(out, textSize);
    PutWordRecord(out, MsgRecFlags, flags);
    PutWordRecord(out, MsgRecDate, date);
    if (host) PutRecord(out, MsgRecHost, *host);
    if (sender) PutRecord(out, MsgRecSender, *sender);
    if (recipients)
        for (const auto& r : *recipients) PutRecord(out, MsgRecRecipient, r);
    for (const auto& l : lines) PutRecord(out, MsgRecLine, l);
    return out;
}

bool MemoryMsgSource::ReadAt(uint64_t pos, void* buf, size_t n) {
    // Written as n > size - pos so that pos + n cannot overflow. A zero-byte read at pos == size
    // succeeds.
    if (pos > bytes_.size() || n > bytes_.size() - pos) return false;
    std::memcpy(buf, bytes_.data() + pos, n);
    return true;
}

FileMsgSource::~FileMsgSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileMsgSource::Open(const std::string& path, bool forUpdate) { return OpenAt(AT_FDCWD, path, forUpdate); }

bool FileMsgSource::OpenAt(int dirFd, const std::string& name, bool forUpdate) {
    // Reopening releases any earlier descriptor. After any failure fd_ is -1, so ReadAt and
    // WriteWordAt refuse.
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::openat(dirFd, name.c_str(), (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    // Directories and other non-regular files are rejected. The length is taken from this one
    // fstat and is not refreshed afterwards.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    mode_ = st.st_mode;
    length_ = static_cast<uint64_t>(st.st_size);
    // Dropping the buffer keeps bytes of a previously opened file from being served.
    buffer_.clear();
    bufferPos_ = 0;
    return true;
}

bool FileMsgSource::ReadAt(uint64_t pos, void* buf, size_t n) {
    if (fd_ < 0 || pos > length_ || n > length_ - pos) return false;
    // Serve from the buffer when the range lies in it; else refill from pos.
    if (pos < bufferPos_ || pos + n > bufferPos_ + buffer_.size()) {
        // Large reads go straight into the caller's buffer and leave the read buffer as it was.
        // EINTR is retried, and end of file (r == 0) fails.
        if (n > kReadChunk) {
            size_t done = 0;
            while (done < n) {
                ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
                done += static_cast<size_t>(r);
            }
            return true;
        }
        // Refills from pos up to 64 KiB, clipped to the file end: with pos 100 and length 1000,
        // want is 900.
        size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, length_ - pos));
        buffer_.resize(want);
        size_t done = 0;
        while (done < want) {
            ssize_t r = ::pread(fd_, buffer_.data() + done, want - done, static_cast<off_t>(pos + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        buffer_.resize(done);
        bufferPos_ = pos;
        // A file that shrank since Open gives a short refill; the partial bytes stay buffered but
        // the read fails.
        if (done < n) return false;
    }
    std::memcpy(buf, buffer_.data() + (pos - bufferPos_), n);
    return true;
}

bool FileMsgSource::WriteWordAt(uint64_t pos, uint32_t value) {
    if (fd_ < 0) return false;
    std::string word;
    PutLe32(word, value);
    if (::pwrite(fd_, word.data(), 4, static_cast<off_t>(pos)) != 4) return false;
    // Only an overlap between the four written bytes and the buffered range matters. Without the
    // reset, later reads would return the old word.
    if (pos < bufferPos_ + buffer_.size() && pos + 4 > bufferPos_) {
        buffer_.clear();  // keep the read buffer honest
        bufferPos_ = 0;
    }
    return true;
}

bool MsgSizeCheck(MsgSource& src, uint32_t id, uint32_t* size) {
    uint32_t header = 0;
    // Summed in 64 bits so many line records cannot wrap before the comparison. *size is left
    // untouched on failure.
    uint64_t sum = 0;
    bool ok = WalkMsgFile(src, id, &header, [&](const MsgRecordRef& r) {
        if (r.type == MsgRecLine) sum += r.length;
        return true;
    });
    if (!ok || sum != header) return false;
    *size = header;
    return true;
}

namespace {
// A missing record is a success with value 0; only an invalid file or a record of bad length
// fails.
bool ReadFirstWord(MsgSource& src, uint32_t id, uint32_t type, uint32_t* value) {
    bool found = false;
    uint64_t pos = 0;
    if (!MsgFindWordRecord(src, id, type, &found, &pos)) return false;
    if (!found) {
        *value = 0;
        return true;
    }
    unsigned char w[4];
    if (!src.ReadAt(pos, w, 4)) return false;
    *value = GetLe32(w);
    return true;
}
}  // namespace

bool MsgFindWordRecord(MsgSource& src, uint32_t id, uint32_t type, bool* found, uint64_t* dataPos) {
    *found = false;
    bool badLength = false;
    bool ok = WalkMsgFile(src, id, nullptr, [&](const MsgRecordRef& r) {
        if (r.type != type) return true;
        // The walk stops here either way, so *found is true even when the length check fails and
        // the call returns false. Records after this one are never validated.
        if (r.length != 4) badLength = true;
        *found = true;
        *dataPos = r.dataPos;
        return false;
    });
    return ok && !badLength;
}

bool MsgReadFlags(MsgSource& src, uint32_t id, uint32_t* flags) { return ReadFirstWord(src, id, MsgRecFlags, flags); }
bool MsgReadDate(MsgSource& src, uint32_t id, uint32_t* date) { return ReadFirstWord(src, id, MsgRecDate, date); }

void MsgSizeAndFlags(MsgSource& src, uint32_t id, bool* sizeOk, uint32_t* size, bool* flagsOk, uint32_t* flags) {
    uint32_t header = 0;
    uint64_t sum = 0;
    bool flagsSeen = false;
    *flagsOk = false;
    *flags = 0;
    bool walked = WalkMsgFile(src, id, &header, [&](const MsgRecordRef& r) {
        // Unlike the flags, the size result still depends on the whole walk, so the visitor never
        // stops early.
        if (r.type == MsgRecLine) sum += r.length;
        if (r.type == MsgRecFlags && !flagsSeen) {
            // The flags reader stops here: what follows cannot spoil its result.
            flagsSeen = true;
            unsigned char w[4];
            *flagsOk = r.length == 4 && src.ReadAt(r.dataPos, w, 4);
            if (*flagsOk) *flags = GetLe32(w);
        }
        return true;
    });
    // Without a flags record, flags succeed only if the whole walk did, as MsgReadFlags also walks
    // to the end.
    if (!flagsSeen) *flagsOk = walked;
    *sizeOk = walked && sum == header;
    *size = *sizeOk ? header : 0;
    if (!*flagsOk) *flags = 0;
}

// Host and sender take the last such record, since each read overwrites. Recipients and lines keep
// file order. Any failure leaves out empty.
bool MsgReadWhole(MsgSource& src, uint32_t id, MsgContent& out) {
    out = MsgContent{};
    bool ok = true;
    bool walked = WalkMsgFile(src, id, nullptr, [&](const MsgRecordRef& r) {
        std::string text;
        unsigned char w[4];
        switch (r.type) {
        case MsgRecHost:
            ok = ReadText(src, r, out.host);
            break;
        case MsgRecSender:
            ok = ReadText(src, r, out.sender);
            break;
        case MsgRecRecipient:
            ok = ReadText(src, r, text);
            out.recipients.push_back(std::move(text));
            break;
        case MsgRecLine:
            ok = ReadText(src, r, text);
            out.lines.push_back(std::move(text));
            break;
        case MsgRecFlags:
        case MsgRecDate:
            ok = r.length == 4 && src.ReadAt(r.dataPos, w, 4);
            if (ok) (r.type == MsgRecFlags ? out.flags : out.date) = GetLe32(w);
            break;
        default:
            break;  // unknown types are skipped, their length honoured
        }
        // Returning false on a failed read stops the walk; the ok check below then clears whatever
        // was collected.
        return ok;
    });
    if (!walked || !ok) {
        out = MsgContent{};
        return false;
    }
    return true;
}

bool MsgReadHeaderLines(MsgSource& src, uint32_t id, std::vector<std::string>& lines) {
    lines.clear();
    bool ok = true;
    bool walked = WalkMsgFile(src, id, nullptr, [&](const MsgRecordRef& r) {
        if (r.type != MsgRecLine) return true;
        std::string text;
        if (!ReadText(src, r, text)) {
            ok = false;
            return false;
        }
        // Cutting at the first CR LF turns a bare "\r\n" line into an empty one. A line without CR
        // LF is kept whole.
        size_t crlf = text.find("\r\n");
        if (crlf != std::string::npos) text.resize(crlf);
        // Stopping here counts as a successful walk, so records beyond the header are never
        // checked.
        if (text.empty()) return false;  // the empty line ends the header
        lines.push_back(std::move(text));
        return true;
    });
    return walked && ok;
}

}  // namespace kx::mail
