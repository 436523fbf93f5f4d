// The mailbox store: all mail of the system on disk under <home>/MailBox (formats in msg_file.h).
//
// One QVMbxList (the store's list) caches one QVMbx per open mailbox folder. Every user of the store
// follows the same pattern:
//
//     QVMbx* mbx = MbxStoreList()->OpenMbxById(id, /*create=*/true);   // or OpenMbxByName("\\anna\\INBOX")
//     if (mbx) {
//         mbx->Lock(kWaitForever);
//         uint32_t msgId;
//         mbx->CreateMsg(msgId, helo, sender, &recipients, lines, MsgFlagRecent);  // or any other operation
//         mbx->Unlock();
//         mbx->Release();
//     }
//
// The object stays valid between Release and the next open because the list keeps it cached (until
// RenameMbx, RemoveMbx or the store's stop deletes it, which they refuse while references are held).
//
// Locks: the list mutex ("QVMBXENV", machine-wide for the home: a second process on the same home cannot
// start the store) guards the cache and ENVINFO.DAT; each mailbox's own recursive mutex guards its
// fields, table and files. Order: list mutex before a mailbox mutex; a linked mailbox's mutex before its
// target's; the trace log's lock last. Every operation takes the locks it needs itself: Lock/Unlock
// around a group of operations make the group atomic.
//
// Mailbox names: "\"-separated relative paths ("\anna\INBOX", "anna\Work\Old"), with or without the
// leading "\". Names with an empty, "." or ".." component, or with "/" or NUL anywhere, are refused, so
// nothing outside MailBox is ever reached. Names are compared without case (and resolved without case
// against the folders on disk).
//
// Durability: CreateMsg returns true only once the message file is complete and synced and its name is
// synced into the folder; a message file appears whole or not at all. Ids are never reused: UIDNext on
// disk is raised above every message file found, and no file is ever overwritten.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/store/msg_file.h"
#include "mail/util/named_mutex.h"
#include "mail/util/trace_log.h"

namespace kx::mail {

// The mailbox number of the outgoing queue (folder "FFFFFFF0").
inline constexpr uint32_t MBX_ID_OUTGOING = 0xFFFFFFF0u;
// A flag mask that selects every message.
inline constexpr uint32_t kAllMsgs = 0xFFFFFFFFu;

class QVMbxList;

class QVMbx {
public:
    ~QVMbx();
    QVMbx(const QVMbx&) = delete;
    QVMbx& operator=(const QVMbx&) = delete;

    // --- Lifetime and locking (no link forwarding) ---
    bool Lock(int32_t timeoutMs);
    bool Unlock();
    bool AddRef();
    bool Release();
    int32_t GetRefCount() const;
    // A counter the protocol sessions raise while they have the mailbox selected.
    int32_t GetOpenCount() const;
    bool IncOpenCount();
    bool DecOpenCount();

    // Makes this mailbox a window onto `target` (holding one reference on it): every operation below
    // marked "L" then acts on the target. False if already linked.
    bool Link(QVMbx* target);
    // False unless `target` is the current link; else unlinks and releases it.
    bool Unlink(QVMbx* target);
    bool IsLinked() const;
    QVMbx* GetLink() const { return link_; }
    // True when the last mailbox of the link chain is usable.
    bool IsValid() const;

    const std::string& GetName() const { return name_; }  // always begins with "\"
    const std::string& GetPath() const { return path_; }  // the folder on disk

    // --- Mailbox file (L) ---
    bool GetUIDValidity(uint32_t& value);
    bool SetUIDValidity(uint32_t value);
    // With take, UIDNext grows by 1 and is written to disk.
    bool GetUIDNext(uint32_t& value, bool take);
    bool SetUIDNext(uint32_t value);
    bool GetFlags(uint32_t& flags);
    bool SetFlags(uint32_t flags);
    bool Check();

    // --- Change stamps (own fields, no lock, no link) ---
    // The id of the last message this object created; the count of messages it deleted (both start at
    // UIDNext - 1). Sessions compare them to notice new and removed mail.
    uint32_t GetLastAddedId() const;
    bool IsLastAddedId(uint32_t value) const;
    uint32_t GetRemovalStamp() const;
    bool IsRemovalStamp(uint32_t value) const;

    // --- Messages (L, and the table is loaded first) ---
    // Rows are sorted by id ascending. Sizes are text sizes (the 203 lengths: what POP3 and IMAP report).
    bool GetMsgCount(uint32_t& count);
    // Own count, not forwarded: 0 and true when linked.
    bool GetOwnMsgCount(uint32_t& count);
    bool GetMsgIdAt(uint32_t index, uint32_t& id);      // id -1 when the index is out of range
    bool GetMsgSizeAt(uint32_t index, uint32_t& size);  // 0 when out of range
    bool GetMsgFlagsAt(uint32_t index, uint32_t& flags);
    bool GetMsgSizeById(uint32_t id, uint32_t& size);
    bool GetMsgFlagsById(uint32_t id, uint32_t& flags);
    bool GetMsgDateById(uint32_t id, uint32_t& date);
    // Stores a new message. host/sender: none or a text; recipients: none or a list; lines: the text
    // lines with their CR LF; date 0 = now; stripDomain: see StripFaxAddresses. outId is -1 on failure.
    // Returns true only when the message is durably on disk.
    bool CreateMsg(uint32_t& outId, const std::optional<std::string>& host, const std::optional<std::string>& sender,
                   const std::vector<std::string>* recipients, const std::vector<std::string>& lines,
                   uint32_t flags, uint32_t date = 0, const std::optional<std::string>& stripDomain = std::nullopt);
    // Reads a message whole (outputs cleared first). Fails for an invalid file.
    bool ReadMsg(uint32_t id, std::string& host, std::string& sender, std::vector<std::string>& recipients,
                 std::vector<std::string>& lines, uint32_t& flags, uint32_t& date);
    bool ReadMsg(uint32_t id, MsgContent& content);
    bool DeleteMsg(uint32_t id);
    bool SetMsgFlags(uint32_t id, uint32_t flags);
    bool SetMsgDate(uint32_t id, uint32_t date);
    // Values of a header field (name compared without case); continuation lines are added whole.
    bool GetHeaderField(uint32_t id, const std::string& name, std::vector<std::string>& values);

    // --- Mask operations (L, T): a mask selects a message when it is -1 or shares a bit with its flags.
    // Each goes on after a failed step and then returns false.
    bool MoveMsgsTo(uint32_t mask, QVMbx* target);
    bool DeleteMsgsByFlags(uint32_t mask);
    bool ClearMsgFlags(uint32_t mask);
    bool CountMsgsByFlags(uint32_t mask, uint32_t& count, uint32_t& totalSize);

    // --- Folders (own lock) ---
    // Names of the child folders, sorted byte-wise, each prefixed; with recurse, descends into children
    // that lack \NoInferiors (child names then carry "parent\" in front).
    bool ListFolders(std::vector<std::string>& names, const std::optional<std::string>& prefix, bool recurse);
    // Only for an empty mailbox: deletes MBXINFO.DAT and the folder; the object is unusable afterwards.
    bool RemoveFolder();

    // Removes from a line, in place, the fax addresses "<digits>@<stripDomain>" of the To: header (and
    // its continuation lines up to "Subject:"), with the blanks and commas after each. `inToField` carries
    // the state from line to line of one message.
    static void StripFaxAddresses(std::string& line, const std::string& stripDomain, bool& inToField);

private:
    friend class QVMbxList;
    struct Row {
        uint32_t id;
        uint32_t size;
        uint32_t flags;
    };

    QVMbx(QVMbxList* list, std::string path, std::string name, bool create);

    // Runs op on the end of the link chain under this mailbox's lock (and the chain's).
    template <class Op>
    bool OnTarget(Op&& op);
    template <class Op>
    bool OnTargetTable(Op&& op);

    bool LoadMbxInfo();
    bool WriteMbxInfoWord(size_t offset, uint32_t value);
    bool WriteMbxInfoWhole();
    bool SyncMbxInfo();
    bool MbxLoadMsgs();
    void DropTable();
    const Row* FindRow(uint32_t id) const;
    std::string MsgPath(uint32_t id) const;
    bool TakeUIDNext(uint32_t& id);
    bool WriteNewMsgFile(uint32_t id, const std::string& bytes, bool& idTaken);
    bool RewriteWord(uint32_t id, uint32_t type, uint32_t value);
    bool DeleteMsgLocked(uint32_t id);
    bool CreateMsgLocked(uint32_t& outId, const std::optional<std::string>& host,
                         const std::optional<std::string>& sender, const std::vector<std::string>* recipients,
                         const std::vector<std::string>& lines, uint32_t flags, uint32_t date,
                         const std::optional<std::string>& stripDomain);
    bool ReadMsgLocked(uint32_t id, MsgContent& content);
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string path_;
    std::string name_;
    QVMbxList* list_;
    std::atomic<QVMbx*> link_{nullptr};  // changed under the own mutex, read anywhere
    uint32_t uidValidity_ = 0xFFFFFFFFu;
    uint32_t uidNext_ = 1;
    uint32_t mbxFlags_ = 0;
    bool uidNextUnsynced_ = false;  // UIDNext written since the last sync of MBXINFO.DAT
    int32_t refCount_ = 0;
    int32_t openCount_ = 0;
    uint32_t lastAddedId_ = 0;
    uint32_t removalStamp_ = 0;
    // Message table.
    bool loaded_ = false;
    size_t capacity_ = 0;
    std::vector<Row> rows_;
    std::unordered_map<uint32_t, std::string> oddNames_;  // files whose name is not the canonical spelling
    std::string mbxInfoPath_;
    NamedMutex mutex_;
};

class QVMbxList {
public:
    // Opens the store at `root` (which must be an existing folder) and takes the machine-wide name
    // "QVMBXENV"; IsValid() tells whether that worked. `trace` may be null.
    QVMbxList(std::string root, TraceLog* trace);
    ~QVMbxList();
    QVMbxList(const QVMbxList&) = delete;
    QVMbxList& operator=(const QVMbxList&) = delete;

    // The mailbox with one reference added, or null. A numbered mailbox lives in the folder of the
    // number in 8 upper-case hex digits.
    QVMbx* OpenMbxById(uint32_t id, bool create);
    QVMbx* OpenMbxByName(const std::string& name, bool create);
    // Only for a mailbox that is open (cached) without references; the new name must be free on disk
    // and not open. Cached sub-mailboxes without references are dropped; one with references refuses.
    bool RenameMbx(const std::string& oldName, const std::string& newName);
    // Only for a cached mailbox without references: deletes its messages, MBXINFO.DAT and the folder.
    bool RemoveMbx(const std::string& name);
    bool Lock(int32_t timeoutMs);
    bool Unlock();
    const std::string& GetRoot() const { return root_; }
    // Makes sure the folder of a name exists below the root (one level is created; its parent must
    // exist), matching existing folders without case and syncing the new entry to disk. For the servers
    // that create a user's folder ("<root>nna") before opening "nna\INBOX": a plain mkdir of "anna"
    // next to an existing "Anna" would hide that user's mail. The name rules are those of OpenMbxByName.
    bool MakeFolder(const std::string& name);
    // The folder path a name resolves to (empty for a refused name); nothing is created.
    std::string ResolveFolder(const std::string& name) const;
    bool IsValid() const { return valid_; }
    // ENVINFO.DAT: without advance the value becomes the store UIDValidity in memory; with advance the
    // value is handed out and the stored one moves to max(value + 1, now).
    bool ReadEnvInfo(uint32_t& value, bool advance);

    // Mailbox name rules: true and the "\"-separated components when the name stays inside the store.
    static bool SplitMbxName(const std::string& name, std::vector<std::string>& components);

    TraceLog* GetTrace() const { return trace_; }
    // True while some cached mailbox has references (call under Lock).
    bool HasReferencedMailboxes() const;

private:
    friend class QVMbx;
    QVMbx* OpenMbx(const std::vector<std::string>& components, std::string name, bool create);
    // The folder of a name: root + components, each resolved without case against the disk.
    std::string FolderPath(const std::vector<std::string>& components) const;
    static std::string Key(const std::vector<std::string>& components);
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string root_;
    uint32_t uidValidity_ = 0xFFFFFFFFu;
    std::map<std::string, std::unique_ptr<QVMbx>> cache_;
    NamedMutex mutex_{"QVMBXENV"};
    bool valid_ = false;
    TraceLog* trace_;
};

// Module start and stop. Init creates the store's trace log (module 5, "\VASKER\VASKER.CFG"), keeps the
// local host name, creates <home>/MailBox and opens the list; false (after tracing why) when any step
// fails, in particular when another process already runs the store on this home. Terminate always
// returns true and may also be called after a failed start.
bool MBXSServerInit();
bool MBXSServerTerminate();

// Module state while the store runs (null / empty otherwise).
QVMbxList* MbxStoreList();
TraceLog* MbxStoreTrace();
const std::string& MbxLocalHostName();

}  // namespace kx::mail
