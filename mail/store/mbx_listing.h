// The console's message listing: the messages of a user's mailboxes, of the outgoing queue and, filtered,
// the fax notices, as a singly linked list of fixed-size records; plus counting and deleting a user's
// messages. All work through the running store (MbxStoreList()).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::mail {

class QVMbx;

// Which of a user's two mailboxes a listed message comes from: ids are per mailbox, so a deletion must
// go to the mailbox the message was listed from.
enum MsgListSource : uint32_t {
    MsgSourceNumbered = 0,  // the mailbox opened by number (also the outgoing queue)
    MsgSourceNamed = 1,     // the mailbox opened by name
};

inline constexpr size_t kMsgListText = 255;  // 254 characters and the terminator

struct MsgListEntry {
    uint32_t MsgId = 0;
    char Host[kMsgListText] = {};
    char From[kMsgListText] = {};
    char To[kMsgListText] = {};
    char Subject[kMsgListText] = {};
    char Time[kMsgListText] = {};
    uint32_t Date = 0;  // seconds since 1970 UTC, 0 when the message has none
    uint32_t Size = 0;  // text size
    MsgListSource Source = MsgSourceNumbered;
    std::unique_ptr<MsgListEntry> Next;
};

// Built by the console for deletion. `Source` is the entry's MsgListEntry::Source.
struct MsgIdNode {
    uint32_t MsgId = 0;
    uint32_t Source = MsgSourceNumbered;
};

// Called with the percentage done (100 x index / total) while a long listing runs; the console shows
// it with its progress text.
using MsgListProgress = std::function<void(uint32_t percent)>;

// Lists `mbx` (opened with a reference, which is released; null gives 0). Entries are appended: the first
// one of this call goes to `head` (owned there), each later one behind the previous, and `tail` ends up
// at the last. `count` is the number of entries built. With faxOnly only messages whose subject line
// holds "Tavlin-Share Fax\r\n" are listed. `progress` is called after every message when given and
// progressTotal is 30 or more. 1 on success, 0 when a message could not be read (the entries built so far
// stay in the list).
int MbxListMsgs(QVMbx* mbx, MsgListEntry*& tail, uint32_t& count, std::unique_ptr<MsgListEntry>& head, bool faxOnly,
                uint32_t progressTotal, const MsgListProgress* progress, MsgListSource source = MsgSourceNumbered);
// The outgoing queue (created if missing), no filter, no progress.
int MbxListQueueMsgs(MsgListEntry*& tail, uint32_t& count, std::unique_ptr<MsgListEntry>& head);
// The mailbox of a number (created if missing).
int MbxListMsgsById(uint32_t mbxId, MsgListEntry*& tail, uint32_t& count, std::unique_ptr<MsgListEntry>& head,
                    bool faxOnly, uint32_t progressTotal, const MsgListProgress* progress);
// The mailbox of a name (not created; a missing or empty name gives 0).
int MbxListMsgsByName(const std::string& name, MsgListEntry*& tail, uint32_t& count,
                      std::unique_ptr<MsgListEntry>& head, bool faxOnly, uint32_t progressTotal,
                      const MsgListProgress* progress);
// Deletes the listed ids, each from the mailbox it was listed from: numbered ones from the mailbox of
// mbxId (created if missing), named ones from the mailbox `name` (not created; skipped when empty).
void MbxDeleteUserMsgs(const std::vector<MsgIdNode>& ids, const std::string& name, uint32_t mbxId);
// Own message count of the numbered mailbox plus that of the named one.
uint32_t MbxCountUserMsgs(uint32_t mbxId, const std::string& name);

}  // namespace kx::mail
