// QVMbx: one mailbox folder: its lock, references and link, MBXINFO.DAT and the message table.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <thread>

#include "mail/store/mbx_store.h"
#include "mail/store/qvmbx_internal.h"
#include "mail/util/text_util.h"
#include "platform/base/files.h"

namespace kx::mail {

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Threads that read the files of a large folder at its table load.
constexpr size_t kMaxLoadThreads = 4;

std::string ParentOf(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos || cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

QVMbx::QVMbx(QVMbxList* list, std::string path, std::string name, bool create)
    : path_(std::move(path)), name_(std::move(name)), list_(list) {
    Trace("QVMbx: constructing mbx <%s>", path_.c_str());
    mutex_.Create();
    if (!IsDir(path_) && create && ::mkdir(path_.c_str(), 0700) == 0) {
        // The new folder must survive a power cut as surely as the mail about to be stored in it: sync
        // its entry and those of any parent folders up to the store root.
        std::string dir = path_;
        do {
            dir = ParentOf(dir);
            FsyncDir(dir);
        } while (dir.size() > list_->GetRoot().size() && dir != "/");
    }
    if (IsDir(path_) && LoadMbxInfo()) {
        lastAddedId_ = uidNext_ - 1;
        removalStamp_ = uidNext_ - 1;
    } else {
        mutex_.Close();
    }
}

QVMbx::~QVMbx() {
    // The link target is not touched: at the store's stop it may already be gone.
    Trace("~QVMbx: deleting mbx <%s>", path_.c_str());
}

void QVMbx::Trace(const char* format, ...) {
    TraceLog* t = list_ ? list_->GetTrace() : nullptr;
    if (!t) return;
    va_list args;
    va_start(args, format);
    t->WriteV(1, format, args);
    va_end(args);
}

// --- Lifetime and locking -------------------------------------------------------------------------

bool QVMbx::Lock(int32_t timeoutMs) { return mutex_.Lock(timeoutMs); }
bool QVMbx::Unlock() { return mutex_.Unlock(); }

bool QVMbx::AddRef() {
    __atomic_add_fetch(&refCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

bool QVMbx::Release() {
    __atomic_sub_fetch(&refCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

int32_t QVMbx::GetRefCount() const { return __atomic_load_n(&refCount_, __ATOMIC_ACQUIRE); }
int32_t QVMbx::GetOpenCount() const { return __atomic_load_n(&openCount_, __ATOMIC_ACQUIRE); }

bool QVMbx::IncOpenCount() {
    __atomic_add_fetch(&openCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

bool QVMbx::DecOpenCount() {
    __atomic_sub_fetch(&openCount_, 1, __ATOMIC_ACQ_REL);
    return true;
}

bool QVMbx::Link(QVMbx* target) {
    if (!target) return false;
    MbxGuard g(mutex_);
    if (!g.ok() || link_) return false;
    // A link back onto this mailbox would make every forwarded operation loop forever.
    for (QVMbx* m = target; m; m = m->link_.load())
        if (m == this) return false;
    target->AddRef();
    link_ = target;
    return true;
}

bool QVMbx::Unlink(QVMbx* target) {
    MbxGuard g(mutex_);
    if (!g.ok() || !target || link_ != target) return false;
    link_ = nullptr;
    target->Release();
    return true;
}

bool QVMbx::IsLinked() const { return link_ != nullptr; }

bool QVMbx::IsValid() const {
    const QVMbx* m = this;
    while (m->link_.load()) m = m->link_.load();
    return m->mutex_.IsUsable();
}

uint32_t QVMbx::GetLastAddedId() const { return __atomic_load_n(&lastAddedId_, __ATOMIC_ACQUIRE); }
bool QVMbx::IsLastAddedId(uint32_t value) const { return GetLastAddedId() == value; }
uint32_t QVMbx::GetRemovalStamp() const { return __atomic_load_n(&removalStamp_, __ATOMIC_ACQUIRE); }
bool QVMbx::IsRemovalStamp(uint32_t value) const { return GetRemovalStamp() == value; }

// --- MBXINFO.DAT ----------------------------------------------------------------------------------

bool QVMbx::LoadMbxInfo() {
    mbxInfoPath_ = ResolvePathCaseInsensitive(path_, kMbxInfoName);
    std::string bytes;
    if (ReadWholeFile(mbxInfoPath_, bytes) && bytes.size() >= kMbxInfoSize) {
        uidValidity_ = GetLe32(bytes.data() + kMbxInfoUidValidity);
        uidNext_ = GetLe32(bytes.data() + kMbxInfoUidNext);
        mbxFlags_ = GetLe32(bytes.data() + kMbxInfoFlags);
        return true;
    }
    // Missing or short: a new mailbox, with a UIDValidity drawn from the store.
    uidNext_ = 1;
    mbxFlags_ = 0;
    uint32_t validity;
    if (!list_->ReadEnvInfo(validity, true)) {
        uidValidity_ = 0xFFFFFFFFu;
        return true;  // opens, but nothing is written
    }
    uidValidity_ = validity;
    if (!WriteMbxInfoWhole()) {
        ::unlink(mbxInfoPath_.c_str());
        return false;
    }
    return true;
}

bool QVMbx::WriteMbxInfoWhole() {
    std::string bytes;
    PutLe32(bytes, uidValidity_);
    PutLe32(bytes, uidNext_);
    PutLe32(bytes, mbxFlags_);
    if (!AtomicReplaceFile(mbxInfoPath_, bytes, 0600)) return false;
    uidNextUnsynced_ = false;
    return true;
}

bool QVMbx::WriteMbxInfoWord(size_t offset, uint32_t value) {
    int fd = ::open(mbxInfoPath_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && WriteMbxInfoWhole();
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kMbxInfoSize)) {
        ::close(fd);
        return WriteMbxInfoWhole();  // never leave a file the next open would take for a new mailbox
    }
    std::string w;
    PutLe32(w, value);
    bool ok = ::pwrite(fd, w.data(), 4, static_cast<off_t>(offset)) == 4;
    ::close(fd);
    if (ok && offset == kMbxInfoUidNext) uidNextUnsynced_ = true;
    return ok;
}

bool QVMbx::SyncMbxInfo() {
    if (!uidNextUnsynced_) return true;
    if (!FsyncFile(mbxInfoPath_)) return false;
    uidNextUnsynced_ = false;
    return true;
}

bool QVMbx::GetUIDValidity(uint32_t& value) {
    return OnTarget([&](QVMbx& m) {
        value = m.uidValidity_;
        return true;
    });
}

bool QVMbx::SetUIDValidity(uint32_t value) {
    return OnTarget([&](QVMbx& m) {
        if (m.uidValidity_ == value) return true;
        uint32_t old = m.uidValidity_;
        m.uidValidity_ = value;
        if (m.WriteMbxInfoWord(kMbxInfoUidValidity, value)) return true;
        m.uidValidity_ = old;
        return false;
    });
}

bool QVMbx::GetUIDNext(uint32_t& value, bool take) {
    return OnTarget([&](QVMbx& m) {
        value = m.uidNext_;
        if (!take) return true;
        m.uidNext_ = value + 1;  // stays taken in memory even when the write fails
        return m.WriteMbxInfoWord(kMbxInfoUidNext, m.uidNext_);
    });
}

bool QVMbx::SetUIDNext(uint32_t value) {
    return OnTarget([&](QVMbx& m) {
        if (m.uidNext_ == value) return true;
        uint32_t old = m.uidNext_;
        m.uidNext_ = value;
        if (m.WriteMbxInfoWord(kMbxInfoUidNext, value)) return true;
        m.uidNext_ = old;
        return false;
    });
}

bool QVMbx::GetFlags(uint32_t& flags) {
    return OnTarget([&](QVMbx& m) {
        flags = m.mbxFlags_;
        return true;
    });
}

bool QVMbx::SetFlags(uint32_t flags) {
    return OnTarget([&](QVMbx& m) {
        if (m.mbxFlags_ == flags) return true;
        uint32_t old = m.mbxFlags_;
        m.mbxFlags_ = flags;
        if (m.WriteMbxInfoWord(kMbxInfoFlags, flags)) return true;
        m.mbxFlags_ = old;
        return false;
    });
}

bool QVMbx::Check() {
    return OnTarget([](QVMbx&) { return true; });
}

// --- Message table --------------------------------------------------------------------------------

void QVMbx::DropTable() {
    loaded_ = false;
    capacity_ = 0;
    rows_.clear();
    rows_.shrink_to_fit();
    oddNames_.clear();
}

bool QVMbx::MbxLoadMsgs() {
    if (loaded_) return true;
    // One pass over the folder. A message file is a regular file named as its id in 8 hexadecimal digits
    // plus ".MSG" (either case) that is not read-only: the entries a listing of "????????.MSG" with the
    // archive mask gives. Names are looked up relative to the open folder, and each file costs one open,
    // fstat, read and close.
    int dirFd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), ::closedir);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    std::vector<std::pair<uint32_t, std::string>> names;
    std::unordered_map<uint32_t, size_t> seen;  // id -> index in names
    while (struct dirent* e = ::readdir(dir.get())) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        std::string name = e->d_name;
        if (IsMsgTempFileName(name)) {
            // Left by a crash while a message was written: never reported stored, its id already taken.
            ::unlinkat(dirFd, e->d_name, 0);
            continue;
        }
        uint32_t id;
        if (!MsgIdFromFileName(name, &id)) continue;
        auto s = seen.find(id);
        if (s != seen.end()) {
            // Two spellings of one id: the canonical one is the message, the other is left alone.
            if (name == MsgFileName(id)) names[s->second].second = name;
            continue;
        }
        seen.emplace(id, names.size());
        names.emplace_back(id, std::move(name));
    }
    // Each file: size check and flags read in one pass. A large folder is read by a few threads: the
    // time goes into system calls, which run side by side.
    std::vector<Row> found(names.size());
    std::vector<char> listed(names.size(), 0);
    auto readRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const auto& [id, name] = names[i];
            FileMsgSource src;
            bool opened = src.OpenAt(dirFd, name, true);
            if (!opened) {
                struct stat st;
                if (::fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
                    continue;
            } else if (!(src.Mode() & S_IWUSR)) {
                continue;  // read-only: not listed
            }
            Row r{id, 0, 0};
            bool sizeOk = false, flagsOk = false;
            if (opened) MsgSizeAndFlags(src, id, &sizeOk, &r.size, &flagsOk, &r.flags);
            if (!sizeOk) Trace("MbxLoadMsgs: invalid message format for MsgId %08X", id);
            if (!flagsOk) Trace("MbxLoadMsgs: error getting message flags for MsgId %08X", id);
            found[i] = r;
            listed[i] = 1;
        }
    };
    constexpr size_t kPerThread = 1024;
    size_t threads = std::min<size_t>(kMaxLoadThreads, names.size() / kPerThread);
    if (threads <= 1) {
        readRange(0, names.size());
    } else {
        std::vector<std::thread> pool;
        size_t step = (names.size() + threads - 1) / threads;
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(readRange, t * step, std::min(names.size(), (t + 1) * step));
        readRange(0, step);
        for (auto& th : pool) th.join();
    }
    std::vector<Row> rows;
    std::unordered_map<uint32_t, std::string> odd;
    rows.reserve(names.size() + 100);
    uint32_t oldNext = uidNext_;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!listed[i]) continue;
        const auto& [id, name] = names[i];
        if (id >= uidNext_) uidNext_ = id + 1;
        if (name != MsgFileName(id)) odd.emplace(id, name);
        rows.push_back(found[i]);
    }
    if (uidNext_ != oldNext && !WriteMbxInfoWord(kMbxInfoUidNext, uidNext_)) return false;
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    rows_ = std::move(rows);
    oddNames_ = std::move(odd);
    capacity_ = rows_.empty() ? 0 : rows_.size() + 100;
    loaded_ = true;
    return true;
}

const QVMbx::Row* QVMbx::FindRow(uint32_t id) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), id, [](const Row& r, uint32_t v) { return r.id < v; });
    return it != rows_.end() && it->id == id ? &*it : nullptr;
}

std::string QVMbx::MsgPath(uint32_t id) const {
    auto it = oddNames_.find(id);
    return path_ + "/" + (it != oddNames_.end() ? it->second : MsgFileName(id));
}

bool QVMbx::GetMsgCount(uint32_t& count) {
    count = 0;
    return OnTargetTable([&](QVMbx& m) {
        count = static_cast<uint32_t>(m.rows_.size());
        return true;
    });
}

bool QVMbx::GetOwnMsgCount(uint32_t& count) {
    count = 0;
    MbxGuard g(mutex_);
    if (!g.ok()) return false;
    if (link_) return true;
    if (!MbxLoadMsgs()) return false;
    count = static_cast<uint32_t>(rows_.size());
    return true;
}

bool QVMbx::GetMsgIdAt(uint32_t index, uint32_t& id) {
    id = 0xFFFFFFFFu;
    return OnTargetTable([&](QVMbx& m) {
        if (index >= m.rows_.size()) return false;
        id = m.rows_[index].id;
        return true;
    });
}

bool QVMbx::GetMsgSizeAt(uint32_t index, uint32_t& size) {
    size = 0;
    return OnTargetTable([&](QVMbx& m) {
        if (index >= m.rows_.size()) return false;
        size = m.rows_[index].size;
        return true;
    });
}

bool QVMbx::GetMsgFlagsAt(uint32_t index, uint32_t& flags) {
    flags = 0;
    return OnTargetTable([&](QVMbx& m) {
        if (index >= m.rows_.size()) return false;
        flags = m.rows_[index].flags;
        return true;
    });
}

bool QVMbx::GetMsgSizeById(uint32_t id, uint32_t& size) {
    return OnTargetTable([&](QVMbx& m) {
        const Row* r = m.FindRow(id);
        if (r) size = r->size;
        return r != nullptr;
    });
}

bool QVMbx::GetMsgFlagsById(uint32_t id, uint32_t& flags) {
    return OnTargetTable([&](QVMbx& m) {
        const Row* r = m.FindRow(id);
        if (r) flags = r->flags;
        return r != nullptr;
    });
}

}  // namespace kx::mail
