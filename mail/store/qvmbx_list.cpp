// QVMbxList: the store's cache of open mailboxes, the mailbox name rules and ENVINFO.DAT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "mail/store/mbx_store.h"
#include "mail/store/qvmbx_internal.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"

namespace kx::mail {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsWhite(s[b])) ++b;
    while (e > b && IsWhite(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string UpperAsciiCopy(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

class ListGuard {
public:
    explicit ListGuard(QVMbxList& l) : l_(l), ok_(l.Lock(kWaitForever)) {}
    ~ListGuard() {
        if (ok_) l_.Unlock();
    }
    bool ok() const { return ok_; }

private:
    QVMbxList& l_;
    bool ok_;
};

}  // namespace

// Trims the name, refuses any NUL or '/', drops one leading backslash, then splits on backslashes
// and refuses any empty, "." or ".." component. For example "  \Inbox\Sent " gives
// {"Inbox","Sent"}, while "Inbox\\Sent" or "Inbox\" fail on an empty part. On failure, components
// may still hold the parts pushed before the bad one.
bool QVMbxList::SplitMbxName(const std::string& rawName, std::vector<std::string>& components) {
    components.clear();
    std::string name = Trim(rawName);
    // Components become path segments in FolderPath and key segments after '/', so a '/' inside
    // one would reach another directory level.
    if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) return false;
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    if (name.empty()) return false;  // the store root itself is no mailbox
    size_t start = 0;
    for (;;) {
        size_t cut = name.find('\\', start);
        std::string part = name.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (part.empty() || part == "." || part == "..") return false;
        components.push_back(std::move(part));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return true;
}

// Builds the cache key by upper-casing ASCII letters and prefixing each component with '/', so
// {"Inbox","Sent"} gives "/INBOX/SENT". Every descendant key therefore starts with its parent's
// key plus "/", which RenameMbx relies on.
std::string QVMbxList::Key(const std::vector<std::string>& components) {
    std::string key;
    for (const auto& c : components) {
        key += '/';
        key += UpperAsciiCopy(c);
    }
    return key;
}

// Starts at root_ and resolves each component under the path built so far with
// ResolvePathCaseInsensitive, so names that differ only in case reach the same folder.
std::string QVMbxList::FolderPath(const std::vector<std::string>& components) const {
    std::string path = root_;
    for (const auto& c : components) path = ResolvePathCaseInsensitive(path, c);
    return path;
}

// Trailing slashes are stripped, but a lone "/" is kept. valid_ stays false on every early return,
// and OpenMbx then refuses everything. The mutex is created before ReadEnvInfo because that call
// takes the list lock.
QVMbxList::QVMbxList(std::string root, TraceLog* trace) : root_(std::move(root)), trace_(trace) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    struct stat st;
    if (::stat(root_.c_str(), &st) != 0) {
        Trace("QVMbxEnv <%s>: mbx does not exist", root_.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Trace("UIMbxEnv <%s>: file name exists", root_.c_str());
        return;
    }
    if (!mutex_.Create()) {
        Trace("QVMbxList: mbx already active");
        return;
    }
    uint32_t value;
    // Reads ENVINFO.DAT without advancing, creating it with the current time if it is absent or
    // short.
    if (!ReadEnvInfo(value, false)) {
        Trace("UIMbxEnv <%s>: error reading UIDValidity value", root_.c_str());
        mutex_.Close();
        return;
    }
    valid_ = true;
}

// The cache is cleared even when the lock fails, which destroys every cached mailbox object.
QVMbxList::~QVMbxList() {
    Trace("~QVMbxList: deleting MbxEnv");
    bool locked = mutex_.Lock(kWaitForever);
    cache_.clear();
    if (locked) mutex_.Unlock();
    mutex_.Close();
}

void QVMbxList::Trace(const char* format, ...) {
    if (!trace_) return;
    va_list args;
    va_start(args, format);
    trace_->WriteV(1, format, args);
    va_end(args);
}

// Only cached mailboxes with a live reference count. Entries kept with zero references do not make
// this true.
bool QVMbxList::HasReferencedMailboxes() const {
    for (const auto& [key, mbx] : cache_)
        if (mbx->GetRefCount() > 0) return true;
    return false;
}

bool QVMbxList::Lock(int32_t timeoutMs) { return mutex_.Lock(timeoutMs); }
bool QVMbxList::Unlock() { return mutex_.Unlock(); }

// ENVINFO.DAT holds one little-endian 32-bit word at offset 0. On every failure value is
// 0xFFFFFFFF. With advance, the stored word becomes the larger of value+1 and the current time,
// and uidValidity_ takes that new word even if writing it failed.
bool QVMbxList::ReadEnvInfo(uint32_t& value, bool advance) {
    ListGuard g(*this);
    if (!g.ok()) {
        value = 0xFFFFFFFFu;
        return false;
    }
    std::string path = ResolvePathCaseInsensitive(root_, kEnvInfoName);
    // O_CREAT makes an absent file appear empty, so the short pread below takes the path that
    // writes the current time.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        value = 0xFFFFFFFFu;
        return false;
    }
    auto writeWord = [fd](uint32_t v) {
        std::string w;
        PutLe32(w, v);
        return ::pwrite(fd, w.data(), 4, 0) == 4 && ::fdatasync(fd) == 0;
    };
    unsigned char word[4];
    uint32_t now = static_cast<uint32_t>(Time());
    // Fewer than 4 bytes, as in a new or truncated file, counts as no value.
    if (::pread(fd, word, 4, 0) == 4) {
        value = GetLe32(word);
    } else {
        value = now;
        // The file is removed after a failed write, so the next call creates it afresh instead of
        // reading a partly written word.
        if (!writeWord(value)) {
            ::close(fd);
            ::unlink(path.c_str());
            value = 0xFFFFFFFFu;
            return false;
        }
    }
    bool ok = true;
    if (advance) {
        // Signed comparison: past 2038 the clock reads negative and the value simply keeps counting.
        uint32_t next = static_cast<int32_t>(value + 1) > static_cast<int32_t>(now) ? value + 1 : now;
        ok = writeWord(next);
        uidValidity_ = next;
        if (!ok) value = 0xFFFFFFFFu;
    } else {
        uidValidity_ = value;
    }
    ::close(fd);
    return ok;
}

std::string QVMbxList::ResolveFolder(const std::string& name) const {
    std::vector<std::string> parts;
    if (!SplitMbxName(name, parts)) return {};
    return FolderPath(parts);
}

// An existing directory counts as success and an existing file of that name as failure. mkdir
// creates only the last component, so the parent must already exist. The parent is synced so that
// the new entry lasts.
bool QVMbxList::MakeFolder(const std::string& name) {
    std::string path = ResolveFolder(name);
    if (path.empty()) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    FsyncDir(path.substr(0, path.find_last_of('/')));
    return true;
}

// The id's Hex8 digits form a single top-level component. This path skips SplitMbxName, and the
// shown name is a backslash plus those digits.
QVMbx* QVMbxList::OpenMbxById(uint32_t id, bool create) {
    std::string digits = Hex8(id);
    return OpenMbx({digits}, "\\" + digits, create);
}

QVMbx* QVMbxList::OpenMbxByName(const std::string& name, bool create) {
    std::vector<std::string> components;
    if (!SplitMbxName(name, components)) {
        Trace("OpenMbxByName: mailbox name <%s> refused", name.c_str());
        return nullptr;
    }
    std::string shown;
    // The shown name is rebuilt from the parts, so " Inbox\Sent" and "\Inbox\Sent" both become
    // "\Inbox\Sent".
    for (const auto& c : components) shown += "\\" + c;
    return OpenMbx(components, shown, create);
}

// Runs under the list lock. A cached object is reused while its mutex is usable or while it still
// has a reference. Each non-null return carries one added reference that the caller must Release.
// A new mailbox whose mutex is unusable is discarded and not cached.
QVMbx* QVMbxList::OpenMbx(const std::vector<std::string>& components, std::string name, bool create) {
    if (!valid_) return nullptr;
    ListGuard g(*this);
    if (!g.ok()) return nullptr;
    std::string key = Key(components);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        QVMbx* m = it->second.get();
        if (m->mutex_.IsUsable() || m->GetRefCount() > 0) {
            m->AddRef();
            return m;
        }
        cache_.erase(it);  // its folder was removed: open it afresh
    }
    auto mbx = std::unique_ptr<QVMbx>(new QVMbx(this, FolderPath(components), std::move(name), create));
    if (!mbx->mutex_.IsUsable()) return nullptr;
    QVMbx* m = mbx.get();
    cache_.emplace(key, std::move(mbx));
    m->AddRef();
    return m;
}

// Renames only a mailbox that is cached, unreferenced and not linked, and only to a name not
// cached now. Descendant entries are dropped once the folder has moved.
bool QVMbxList::RenameMbx(const std::string& oldName, const std::string& newName) {
    std::vector<std::string> oldParts, newParts;
    if (!SplitMbxName(oldName, oldParts) || !SplitMbxName(newName, newParts)) return false;
    ListGuard g(*this);
    if (!g.ok()) return false;
    std::string oldKey = Key(oldParts), newKey = Key(newParts);
    if (cache_.count(newKey)) return false;
    auto it = cache_.find(oldKey);
    if (it == cache_.end() || it->second->GetRefCount() != 0) return false;
    // Mailboxes below the old one keep their folder paths in memory: refuse while any is in use, drop
    // the others so they are opened afresh under the new name.
    std::string prefix = oldKey + "/";
    for (auto& [key, mbx] : cache_)
        if (key.compare(0, prefix.size(), prefix) == 0 && mbx->GetRefCount() != 0) return false;
    std::string oldPath = it->second->GetPath();
    std::string newPath = FolderPath(newParts);
    if (it->second->IsLinked()) return false;
    // The folder moves first: a refused move (the new name exists on disk) leaves everything cached as
    // it was.
    if (!MoveFileNoReplace(oldPath, newPath)) return false;
    cache_.erase(it);
    for (auto d = cache_.begin(); d != cache_.end();) {
        // With oldKey "/A" the prefix "/A/" matches "/A/B" but not "/AB".
        if (d->first.compare(0, prefix.size(), prefix) == 0) d = cache_.erase(d);
        else ++d;
    }
    auto parentOf = [](const std::string& p) { return p.substr(0, p.find_last_of('/')); };
    FsyncDir(parentOf(newPath));
    // When the move changed directories, both parents are synced so that each directory entry
    // change is on disk.
    if (parentOf(newPath) != parentOf(oldPath)) FsyncDir(parentOf(oldPath));
    return true;
}

// The mailbox must be cached, unreferenced and unlinked. Its mutex is held across both steps. If
// RemoveFolder fails, every message deleted before that stays deleted.
bool QVMbxList::RemoveMbx(const std::string& name) {
    std::vector<std::string> parts;
    if (!SplitMbxName(name, parts)) return false;
    ListGuard g(*this);
    if (!g.ok()) return false;
    auto it = cache_.find(Key(parts));
    if (it == cache_.end() || it->second->GetRefCount() != 0) return false;
    QVMbx* m = it->second.get();
    // A linked mailbox would forward the deletion to its target's messages.
    if (m->IsLinked()) return false;
    if (!m->Lock(kWaitForever)) return false;
    // RemoveFolder runs only if every message was deleted. It also refuses while any row remains.
    bool ok = m->DeleteMsgsByFlags(kAllMsgs) && m->RemoveFolder();
    if (ok) {
        cache_.erase(it);  // the mutex went with RemoveFolder
        return true;
    }
    m->Unlock();  // stays cached: one object per folder
    return false;
}

}  // namespace kx::mail
