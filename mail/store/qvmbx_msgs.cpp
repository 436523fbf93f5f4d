// QVMbx: storing, reading, flagging and deleting messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mail/store/mbx_store.h"
#include "mail/store/qvmbx_internal.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/files.h"

namespace kx::mail {

namespace {

// A new message that keeps running into files it may not replace gives up after this many ids.
constexpr int kMaxCreateAttempts = 64;

// Only space and tab count as white here. They mark header continuation lines and are trimmed from
// field names and values.
bool IsWhite(char c) { return c == ' ' || c == '\t'; }

std::string TrimRight(std::string s) {
    while (!s.empty() && IsWhite(s.back())) s.pop_back();
    return s;
}

std::string UpperCopy(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// kAllMsgs selects every row, even one with no flags. Any other mask selects rows sharing at least
// one bit: mask 0x3 selects flags 0x2 but not flags 0.
bool Selected(uint32_t mask, uint32_t flags) { return mask == kAllMsgs || (flags & mask) != 0; }

}  // namespace

// The id is handed out and the incremented UIDNext is written before any message file exists, so
// an id is never reused even if its file is never written. For example, uidNext_ 7 returns 7 and
// stores 8. At 0xFFFFFFFE that id is given out, and the next call refuses.
bool QVMbx::TakeUIDNext(uint32_t& id) {
    // 0 and 0xFFFFFFFF are no message ids; a mailbox that reached them is full.
    if (uidNext_ == 0 || uidNext_ == 0xFFFFFFFFu) return false;
    id = uidNext_;
    ++uidNext_;
    return WriteMbxInfoWord(kMbxInfoUidNext, uidNext_);
}

// Writes the message under a temporary name, syncs it, moves it into place without replacing anything
// and syncs the folder. *idTaken is set when a file of that id already exists.
bool QVMbx::WriteNewMsgFile(uint32_t id, const std::string& bytes, bool& idTaken) {
    idTaken = false;
    std::string tmp = path_ + "/" + MsgTempFileName(id);
    std::string final = path_ + "/" + MsgFileName(id);
    // O_EXCL means this call is the only one writing the temporary file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier crash while this id was taken; nobody else writes in this folder.
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    // A failed close also counts as a failed write. close runs even after a failed write because
    // it comes first in the &&.
    bool ok = WriteAll(fd, bytes) && ::fdatasync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (!MoveFileNoReplace(tmp, final)) {
        // Only an already-existing target sets idTaken. Any other move error returns with idTaken
        // false, which makes CreateMsgLocked stop.
        idTaken = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS;
        ::unlink(tmp.c_str());
        return false;
    }
    // If the folder cannot be synced, the file is removed so that no message stays on disk after a
    // reported failure. Its id stays used.
    if (!FsyncDir(path_)) {
        ::unlink(final.c_str());
        return false;
    }
    return true;
}

// Runs on the end of the link chain while holding each mailbox's mutex along the way. outId is
// 0xFFFFFFFF unless a message was stored.
bool QVMbx::CreateMsg(uint32_t& outId, const std::optional<std::string>& host, const std::optional<std::string>& sender,
                      const std::vector<std::string>* recipients, const std::vector<std::string>& lines, uint32_t flags,
                      uint32_t date, const std::optional<std::string>& stripDomain) {
    outId = 0xFFFFFFFFu;
    return OnTarget([&](QVMbx& m) {
        return m.CreateMsgLocked(outId, host, sender, recipients, lines, flags, date, stripDomain);
    });
}

// Builds the file bytes once with id 0, then on each attempt patches the id word at offset 4 and
// writes the file. An id that already exists on disk moves on to the next id, for at most 64
// tries.
bool QVMbx::CreateMsgLocked(uint32_t& outId, const std::optional<std::string>& host,
                            const std::optional<std::string>& sender, const std::vector<std::string>* recipients,
                            const std::vector<std::string>& lines, uint32_t flags, uint32_t date,
                            const std::optional<std::string>& stripDomain) {
    outId = 0xFFFFFFFFu;
    // The table load raises UIDNext above every message file in the folder, so no id of an existing
    // message is handed out again.
    if (!MbxLoadMsgs()) return false;
    if (date == 0) date = static_cast<uint32_t>(Time());
    std::string bytes;
    uint32_t textSize = 0;
    if (stripDomain && !stripDomain->empty()) {
        // Stripping works on a copy, so the caller's lines are unchanged. inTo carries the To:
        // field state from line to line.
        std::vector<std::string> stripped = lines;
        bool inTo = false;
        for (auto& l : stripped) StripFaxAddresses(l, *stripDomain, inTo);
        bytes = BuildMsgFile(0, host, sender, recipients, stripped, flags, date);
    } else {
        bytes = BuildMsgFile(0, host, sender, recipients, lines, flags, date);
    }
    // The word at offset 8 of the built file becomes the row's size, which CountMsgsByFlags sums.
    textSize = GetLe32(bytes.data() + 8);
    for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
        uint32_t id;
        if (!TakeUIDNext(id)) return false;
        std::string idWord;
        PutLe32(idWord, id);
        bytes.replace(4, 4, idWord);
        bool idTaken = false;
        if (WriteNewMsgFile(id, bytes, idTaken)) {
            outId = id;
            // A row is appended only when the table is loaded and has room. Otherwise the table is
            // dropped, and the next load reads the folder, new file included.
            if (loaded_ && rows_.size() < capacity_) {
                rows_.push_back({id, textSize, flags});
            } else {
                DropTable();  // full: reloaded on next use
            }
            // Published with release ordering, so an acquire load of lastAddedId_ sees the stored
            // message.
            __atomic_store_n(&lastAddedId_, id, __ATOMIC_RELEASE);
            return true;
        }
        // Any failure other than an existing file ends the call, and the id already taken stays
        // used.
        if (!idTaken) return false;
        Trace("CreateMsg: MsgId %08X already on disk in <%s>, taking the next one", id, path_.c_str());
    }
    return false;
}

// Content is reset first, so a failure leaves it empty. Only ids that have a table row are read.
bool QVMbx::ReadMsgLocked(uint32_t id, MsgContent& content) {
    content = MsgContent{};
    if (!FindRow(id)) return false;
    FileMsgSource src;
    return src.Open(MsgPath(id), false) && MsgReadWhole(src, id, content);
}

bool QVMbx::ReadMsg(uint32_t id, MsgContent& content) {
    content = MsgContent{};
    return OnTargetTable([&](QVMbx& m) { return m.ReadMsgLocked(id, content); });
}

// The fields are moved out even on failure, so they then hold the empty values of a reset
// MsgContent.
bool QVMbx::ReadMsg(uint32_t id, std::string& host, std::string& sender, std::vector<std::string>& recipients,
                    std::vector<std::string>& lines, uint32_t& flags, uint32_t& date) {
    MsgContent c;
    bool ok = ReadMsg(id, c);
    host = std::move(c.host);
    sender = std::move(c.sender);
    recipients = std::move(c.recipients);
    lines = std::move(c.lines);
    flags = c.flags;
    date = c.date;
    return ok;
}

// The date comes from the message file, because rows hold only id, size and flags.
bool QVMbx::GetMsgDateById(uint32_t id, uint32_t& date) {
    return OnTargetTable([&](QVMbx& m) {
        if (!m.FindRow(id)) return false;
        FileMsgSource src;
        return src.Open(m.MsgPath(id), false) && MsgReadDate(src, id, &date);
    });
}

// Deletes only a message that has a row and whose file opens for writing. UIDNext is synced before
// unlink. The row, any oddNames_ entry and the removal stamp are updated only after the file is
// gone.
bool QVMbx::DeleteMsgLocked(uint32_t id) {
    const Row* row = FindRow(id);
    if (!row) return false;
    std::string file = MsgPath(id);
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);  // a file that cannot be updated is not deleted
    if (fd < 0) return false;
    ::close(fd);
    // UIDNext must be on disk before the last file that proves an id was used can go, or a power cut
    // could hand that id out again.
    if (!SyncMbxInfo()) return false;
    if (::unlink(file.c_str()) != 0) return false;
    // The index is taken from the row pointer before the erase invalidates it.
    rows_.erase(rows_.begin() + (row - rows_.data()));
    oddNames_.erase(id);
    __atomic_add_fetch(&removalStamp_, 1, __ATOMIC_ACQ_REL);
    return true;
}

bool QVMbx::DeleteMsg(uint32_t id) {
    return OnTargetTable([&](QVMbx& m) { return m.DeleteMsgLocked(id); });
}

// A record that already exists is overwritten in place. Otherwise a 16-byte record (magic, type,
// length 4, value) is appended by replacing the whole file.
bool QVMbx::RewriteWord(uint32_t id, uint32_t type, uint32_t value) {
    std::string file = MsgPath(id);
    FileMsgSource src;
    if (!src.Open(file, true)) return false;
    bool found = false;
    uint64_t pos = 0;
    if (!MsgFindWordRecord(src, id, type, &found, &pos)) return false;
    if (found) return src.WriteWordAt(pos, value);
    // No such record: the file gets one at its end. Written as a whole new file so a crash cannot leave
    // a torn record behind.
    std::string bytes;
    if (!ReadWholeFile(file, bytes)) return false;
    PutLe32(bytes, MsgRecordMagic);
    PutLe32(bytes, type);
    PutLe32(bytes, 4);
    PutLe32(bytes, value);
    return AtomicReplaceFile(file, bytes, 0600);
}

bool QVMbx::SetMsgFlags(uint32_t id, uint32_t flags) {
    return OnTargetTable([&](QVMbx& m) {
        const Row* r = m.FindRow(id);
        if (!r || !m.RewriteWord(id, MsgRecFlags, flags)) return false;
        // The row changes only after the file write succeeds, so the table keeps matching the
        // disk. FindRow returns a const pointer into rows_.
        const_cast<Row*>(r)->flags = flags;
        return true;
    });
}

bool QVMbx::SetMsgDate(uint32_t id, uint32_t date) {
    return OnTargetTable([&](QVMbx& m) { return m.FindRow(id) && m.RewriteWord(id, MsgRecDate, date); });
}

// Names match after trailing-blank trimming and ASCII upper-casing. Each value loses its leading
// blanks. A continuation line is added whole, so "Received: a" then "\tb" gives {"a", "\tb"}. A
// missing field still returns true, with values empty.
bool QVMbx::GetHeaderField(uint32_t id, const std::string& name, std::vector<std::string>& values) {
    values.clear();
    return OnTargetTable([&](QVMbx& m) {
        if (!m.FindRow(id)) return false;
        FileMsgSource src;
        std::vector<std::string> lines;
        if (!src.Open(m.MsgPath(id), false) || !MsgReadHeaderLines(src, id, lines)) return false;
        const std::string wanted = UpperCopy(TrimRight(name));
        bool matching = false;
        for (const auto& line : lines) {
            if (IsWhite(line[0])) {
                if (matching) values.push_back(line);  // a continuation of the matching field, whole
                continue;
            }
            matching = false;
            size_t colon = line.find(':');
            // A line with no colon, or one that starts with a colon, is skipped, and it ends any
            // match in progress.
            if (colon == std::string::npos || colon == 0) continue;
            if (UpperCopy(TrimRight(line.substr(0, colon))) != wanted) continue;
            size_t start = colon + 1;
            while (start < line.size() && IsWhite(line[start])) ++start;
            values.push_back(line.substr(start));
            matching = true;
        }
        return true;
    });
}

bool QVMbx::DeleteMsgsByFlags(uint32_t mask) {
    return OnTargetTable([&](QVMbx& m) {
        // Ids are collected first because each delete erases from rows_.
        std::vector<uint32_t> ids;
        for (const Row& r : m.rows_)
            if (Selected(mask, r.flags)) ids.push_back(r.id);
        bool ok = true;
        // The delete comes first in the &&, so later messages are still tried after a failure. The
        // result is false if any delete failed.
        for (uint32_t id : ids) ok = m.DeleteMsgLocked(id) && ok;
        return ok;
    });
}

bool QVMbx::ClearMsgFlags(uint32_t mask) {
    return OnTargetTable([&](QVMbx& m) {
        bool ok = true;
        for (Row& r : m.rows_) {
            if (!Selected(mask, r.flags)) continue;
            uint32_t flags = r.flags & ~mask;
            // A row keeps its old flags when its file could not be rewritten, and the loop goes
            // on.
            if (m.RewriteWord(r.id, MsgRecFlags, flags)) r.flags = flags;
            else ok = false;
        }
        return ok;
    });
}

bool QVMbx::CountMsgsByFlags(uint32_t mask, uint32_t& count, uint32_t& totalSize) {
    count = 0;
    totalSize = 0;
    return OnTargetTable([&](QVMbx& m) {
        for (const Row& r : m.rows_) {
            if (!Selected(mask, r.flags)) continue;
            ++count;
            totalSize += r.size;
        }
        return true;
    });
}

// Copies each selected message to the target through CreateMsg, keeping its flags and date. Only
// originals that were copied are deleted, after all copies are made. A message that fails to read
// or copy stays here, and the result is false.
bool QVMbx::MoveMsgsTo(uint32_t mask, QVMbx* target) {
    if (!target) return false;
    return OnTargetTable([&](QVMbx& m) {
        // Moving onto itself (this mailbox is linked to the target) has nothing to do.
        const QVMbx* end = target;
        while (end->link_.load()) end = end->link_.load();
        if (end == &m) return true;
        std::vector<uint32_t> ids;
        for (const Row& r : m.rows_)
            if (Selected(mask, r.flags)) ids.push_back(r.id);
        bool ok = true;
        std::vector<uint32_t> copied;
        for (uint32_t id : ids) {
            MsgContent c;
            uint32_t newId;
            if (!m.ReadMsgLocked(id, c)) {
                ok = false;
                continue;
            }
            std::optional<std::string> host, sender;
            if (!c.host.empty()) host = c.host;
            if (!c.sender.empty()) sender = c.sender;
            if (!target->CreateMsg(newId, host, sender, &c.recipients, c.lines, c.flags, c.date)) {
                ok = false;
                continue;
            }
            copied.push_back(id);
        }
        for (uint32_t id : copied) ok = m.DeleteMsgLocked(id) && ok;
        return ok;
    });
}

}  // namespace kx::mail
