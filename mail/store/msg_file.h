// The mail store's on-disk formats: the store file ENVINFO.DAT, the mailbox file MBXINFO.DAT and the
// message files NNNNNNNN.MSG. All numbers are 32-bit little-endian words; there is no version field.
//
//   MailBox/ENVINFO.DAT           store UIDValidity: the value the next new mailbox receives
//   MailBox/<name>/MBXINFO.DAT    UIDValidity, UIDNext, mailbox flags
//   MailBox/<name>/NNNNNNNN.MSG   one message; NNNNNNNN is its id in 8 upper-case hex digits
//
// Message file: a 12-byte header (MsgRecordMagic, id, text size) followed by records back to back to the
// end of the file, each (MsgRecordMagic, type, data length L, L data bytes). The text size is the sum of
// the data lengths of the 203 records: the message text with CR LF line ends, without the envelope.
// Readers accept records in any order and skip types they do not know.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::mail {

inline constexpr uint32_t MsgRecordMagic = 1234321;  // 0x0012D591
inline constexpr size_t kMsgHeaderSize = 12;
inline constexpr size_t kMsgRecordHeaderSize = 12;
inline constexpr size_t kMbxInfoSize = 12;
inline constexpr size_t kEnvInfoSize = 4;

inline constexpr const char* kEnvInfoName = "ENVINFO.DAT";
inline constexpr const char* kMbxInfoName = "MBXINFO.DAT";

enum MsgRecordType : uint32_t {
    MsgRecHost = 200,       // HELO host of the delivering client
    MsgRecSender = 201,     // envelope sender (reverse path)
    MsgRecRecipient = 202,  // one envelope recipient (forward path)
    MsgRecLine = 203,       // one line of the text, including its CR LF
    MsgRecFlags = 204,      // MsgFlags, 4 bytes
    MsgRecDate = 205,       // seconds since 1970 UTC, 4 bytes
};

// Message flags (record 204 and the in-memory table).
enum MsgFlags : uint32_t {
    MsgFlagSeen = 0x01,
    MsgFlagAnswered = 0x02,
    MsgFlagFlagged = 0x04,
    MsgFlagDeleted = 0x08,
    MsgFlagDraft = 0x10,
    MsgFlagRecent = 0x20,
};

// Mailbox flags (word at offset 8 of MBXINFO.DAT).
enum MbxFlags : uint32_t {
    MbxFlagNoInferiors = 0x01,
    MbxFlagNoSelect = 0x02,
    MbxFlagSubscribed = 0x04,
    MbxFlagMarked = 0x08,
    MbxFlagUnmarked = 0x10,
};

// MBXINFO.DAT word offsets.
inline constexpr size_t kMbxInfoUidValidity = 0;
inline constexpr size_t kMbxInfoUidNext = 4;
inline constexpr size_t kMbxInfoFlags = 8;

// "0000002A.MSG" for 42.
std::string MsgFileName(uint32_t id);
// The store scan: a name of 8 hexadecimal digits (either case) followed by ".MSG" (either case) gives its
// id. Anything else (letters G-Z, shorter names, other extensions) is not a message file.
bool MsgIdFromFileName(std::string_view name, uint32_t* id);
// "0000002A.TMP": the file a new message is written to before it is renamed into place.
std::string MsgTempFileName(uint32_t id);
bool IsMsgTempFileName(std::string_view name);

// The 8 upper-case hex digits of a number ("FFFFFFF0"): folder names of numbered mailboxes.
std::string Hex8(uint32_t value);

void PutLe32(std::string& out, uint32_t value);
uint32_t GetLe32(const void* p);

// Everything a message file carries.
struct MsgContent {
    std::string host;
    std::string sender;
    std::vector<std::string> recipients;
    std::vector<std::string> lines;
    uint32_t flags = 0;
    uint32_t date = 0;
};

// The bytes of a new message file, in the store's write order: header (text size already summed),
// 204, 205, 200 (if a host), 201 (if a sender), 202 per recipient, 203 per line.
std::string BuildMsgFile(uint32_t id, const std::optional<std::string>& host,
                         const std::optional<std::string>& sender, const std::vector<std::string>* recipients,
                         const std::vector<std::string>& lines, uint32_t flags, uint32_t date);

// Random-access bytes of one message file.
class MsgSource {
public:
    virtual ~MsgSource() = default;
    virtual uint64_t Length() const = 0;
    // Exactly n bytes at pos, or false.
    virtual bool ReadAt(uint64_t pos, void* buf, size_t n) = 0;
};

class MemoryMsgSource final : public MsgSource {
public:
    explicit MemoryMsgSource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Length() const override { return bytes_.size(); }
    bool ReadAt(uint64_t pos, void* buf, size_t n) override;

private:
    std::string_view bytes_;
};

// A message file opened for reading or for update; reads go through a buffer so the walk over a file of
// many small records costs a few system calls.
class FileMsgSource final : public MsgSource {
public:
    FileMsgSource() = default;
    ~FileMsgSource() override;
    FileMsgSource(const FileMsgSource&) = delete;
    FileMsgSource& operator=(const FileMsgSource&) = delete;
    // forUpdate: read-write (a read-only file fails, as the update readers must).
    bool Open(const std::string& path, bool forUpdate);
    // The same, for a name inside an open folder.
    bool OpenAt(int dirFd, const std::string& name, bool forUpdate);
    // Mode bits of the open file (from its fstat).
    unsigned Mode() const { return mode_; }
    uint64_t Length() const override { return length_; }
    bool ReadAt(uint64_t pos, void* buf, size_t n) override;
    // Overwrites 4 bytes in place (the file must be open for update).
    bool WriteWordAt(uint64_t pos, uint32_t value);
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    unsigned mode_ = 0;
    uint64_t length_ = 0;
    std::string buffer_;
    uint64_t bufferPos_ = 0;
};

// One record met during a walk: its type, length and the position of its data.
struct MsgRecordRef {
    uint32_t type;
    uint32_t length;
    uint64_t dataPos;
};

// Walks the records of a message file after checking its header (magic, id, text size readable). The
// visitor returns false to stop early (the walk then counts as successful). The walk fails when a record
// has a bad magic, cannot be read, or claims more bytes than the file holds; it succeeds only when it
// lands exactly on the file length (or was stopped).
template <class Visitor>
bool WalkMsgFile(MsgSource& src, uint32_t expectedId, uint32_t* textSize, Visitor&& visit);

// Readers of a message file, each with its own rule of success.
// Size check: the walk succeeds and the 203 lengths sum to the header's text size; *size gets it.
bool MsgSizeCheck(MsgSource& src, uint32_t id, uint32_t* size);
// Flags read: the first 204 record (length 4); 0 when the walk ends without one.
bool MsgReadFlags(MsgSource& src, uint32_t id, uint32_t* flags);
// Date read: the first 205 record (length 4); 0 when the walk ends without one.
bool MsgReadDate(MsgSource& src, uint32_t id, uint32_t* date);
// Size check and flags read in one pass (the table load): the two results are those of the separate
// readers.
void MsgSizeAndFlags(MsgSource& src, uint32_t id, bool* sizeOk, uint32_t* size, bool* flagsOk, uint32_t* flags);
// Whole read: every record into `out` (cleared first); fails on any invalid record or a 204/205 record
// whose length is not 4. It does not compare the text size.
bool MsgReadWhole(MsgSource& src, uint32_t id, MsgContent& out);
// The 203 lines of the header, up to the first empty line; each cut at its first CR LF.
bool MsgReadHeaderLines(MsgSource& src, uint32_t id, std::vector<std::string>& lines);
// Finds the data position of the first record of `type` (length must be 4). *found is false when the
// walk ends without one. False when the file is invalid before it, or the record's length is not 4.
bool MsgFindWordRecord(MsgSource& src, uint32_t id, uint32_t type, bool* found, uint64_t* dataPos);

// ---------------------------------------------------------------------------------------------------
template <class Visitor>
bool WalkMsgFile(MsgSource& src, uint32_t expectedId, uint32_t* textSize, Visitor&& visit) {
    unsigned char head[kMsgHeaderSize];
    if (!src.ReadAt(0, head, sizeof head)) return false;
    if (GetLe32(head) != MsgRecordMagic || GetLe32(head + 4) != expectedId) return false;
    if (textSize) *textSize = GetLe32(head + 8);
    const uint64_t length = src.Length();
    uint64_t pos = kMsgHeaderSize;
    while (pos != length) {
        unsigned char rec[kMsgRecordHeaderSize];
        if (!src.ReadAt(pos, rec, sizeof rec)) return false;
        if (GetLe32(rec) != MsgRecordMagic) return false;
        MsgRecordRef ref{GetLe32(rec + 4), GetLe32(rec + 8), pos + kMsgRecordHeaderSize};
        uint64_t next = ref.dataPos + ref.length;
        if (next > length) return false;
        if (!visit(ref)) return true;
        pos = next;
    }
    return true;
}

}  // namespace kx::mail
