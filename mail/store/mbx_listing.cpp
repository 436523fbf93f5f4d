/*
 * Builds the console's linked list of fixed-size message records from one mailbox, filling each
 * record from the message's stored fields or, where those are empty, from its header lines.
 * MbxListMsgs does the work under the mailbox lock and releases the reference it is handed, and
 * the queue, by-number and by-name entry points only open the right mailbox through the running
 * store and tag the source. Deleting and counting go through the same store, opening the numbered
 * mailbox and, when a name is given, the named one.
 */
#include "mail/store/mbx_listing.h"

#include <cstring>

#include "mail/store/mbx_store.h"

namespace kx::mail {

namespace {

// Returns the first line containing `what`, falling back to the last line when none does, so the
// result is null only for a message with no lines.
const std::string* FirstLineWith(const std::vector<std::string>& lines, const char* what) {
    for (const auto& l : lines)
        if (l.find(what) != std::string::npos) return &l;
    return lines.empty() ? nullptr : &lines.back();
}

// The line without its first `skip` characters and without a final CR LF; empty for no line or a line
// shorter than the prefix.
std::string Cut(const std::string* line, size_t skip) {
    if (!line || line->size() <= skip) return {};
    std::string s = line->substr(skip);
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
    return s;
}

// Copies at most kMsgListText - 1 = 254 characters and always terminates, so longer text is cut
// silently.
void Put(char (&field)[kMsgListText], const std::string& text) {
    size_t n = text.size() < kMsgListText - 1 ? text.size() : kMsgListText - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace

int MbxListMsgs(QVMbx* mbx, MsgListEntry*& tail, uint32_t& count, std::unique_ptr<MsgListEntry>& head, bool faxOnly,
                uint32_t progressTotal, const MsgListProgress* progress, MsgListSource source) {
    count = 0;
    if (!mbx) return 0;
    mbx->Lock(kWaitForever);
    uint32_t total = 0;
    // A failed count or an empty mailbox still counts as success: 1 with no entries, after giving
    // back the lock and the reference.
    if (!mbx->GetOwnMsgCount(total) || total == 0) {
        mbx->Unlock();
        mbx->Release();
        return 1;
    }
    int result = 1;
    bool first = true;
    for (uint32_t i = 0; i < total; ++i) {
        uint32_t id, size = 0;
        // An index whose id cannot be read is skipped without failing the listing; only the
        // progress call still runs for it.
        if (mbx->GetMsgIdAt(i, id)) {
            MsgContent c;
            // A size or read failure stops the loop with result 0, and the entries already linked
            // stay in the list.
            if (!mbx->GetMsgSizeById(id, size) || !mbx->ReadMsg(id, c)) {
                result = 0;
                break;
            }
            const std::string* subject = FirstLineWith(c.lines, "Subject:");
            bool listed = !faxOnly || (subject && subject->find("Tavlin-Share Fax\r\n") != std::string::npos);
            if (listed) {
                auto entry = std::make_unique<MsgListEntry>();
                MsgListEntry* e = entry.get();
                e->MsgId = id;
                e->Source = source;
                Put(e->Host, c.host);
                // The skip of 6 drops the "From: " prefix, so "From: a@b\r\n" becomes "a@b"; the
                // To: fallback likewise skips "To: " (4).
                Put(e->From, !c.sender.empty() ? c.sender : Cut(FirstLineWith(c.lines, "From:"), 6));
                Put(e->To, !c.recipients.empty() ? c.recipients.front() : Cut(FirstLineWith(c.lines, "To:"), 4));
                // Time text is taken from a header only when the message has no stored date.
                if (c.date == 0) Put(e->Time, Cut(FirstLineWith(c.lines, "Time "), 6));
                Put(e->Subject, Cut(subject, 9));
                e->Date = c.date;
                e->Size = size;
                // The first entry of this call replaces whatever `head` held; later ones are
                // linked behind the previous `tail`.
                if (first) {
                    head = std::move(entry);
                    first = false;
                } else {
                    tail->Next = std::move(entry);
                }
                tail = e;
                ++count;
            }
        }
        // Percent is taken from the loop index, so with progressTotal 60 the call at i = 15
        // reports 25.
        if (progress && *progress && progressTotal >= 30) (*progress)(100 * i / progressTotal);
    }
    mbx->Unlock();
    mbx->Release();
    return result;
}

int MbxListQueueMsgs(MsgListEntry*& tail, uint32_t& count, std::unique_ptr<MsgListEntry>& head) {
    count = 0;
    QVMbxList* list = MbxStoreList();
    if (!list) return 0;
    return MbxListMsgs(list->OpenMbxById(MBX_ID_OUTGOING, true), tail, count, head, false, 0, nullptr);
}

int MbxListMsgsById(uint32_t mbxId, MsgListEntry*& tail, uint32_t& count, std::unique_ptr<MsgListEntry>& head,
                    bool faxOnly, uint32_t progressTotal, const MsgListProgress* progress) {
    count = 0;
    QVMbxList* list = MbxStoreList();
    if (!list) return 0;
    return MbxListMsgs(list->OpenMbxById(mbxId, true), tail, count, head, faxOnly, progressTotal, progress,
                       MsgSourceNumbered);
}

int MbxListMsgsByName(const std::string& name, MsgListEntry*& tail, uint32_t& count,
                      std::unique_ptr<MsgListEntry>& head, bool faxOnly, uint32_t progressTotal,
                      const MsgListProgress* progress) {
    count = 0;
    QVMbxList* list = MbxStoreList();
    if (!list || name.empty()) return 0;
    return MbxListMsgs(list->OpenMbxByName(name, false), tail, count, head, faxOnly, progressTotal, progress,
                       MsgSourceNamed);
}

void MbxDeleteUserMsgs(const std::vector<MsgIdNode>& ids, const std::string& name, uint32_t mbxId) {
    QVMbxList* list = MbxStoreList();
    if (!list) return;
    auto deleteFrom = [&](QVMbx* mbx, MsgListSource source) {
        if (!mbx) return;
        mbx->Lock(kWaitForever);
        uint32_t count;
        // Deletion runs only when the count can be read; ids listed from the other mailbox are
        // skipped here.
        if (mbx->GetMsgCount(count))
            for (const auto& node : ids)
                if (node.Source == source) mbx->DeleteMsg(node.MsgId);
        mbx->Unlock();
        mbx->Release();
    };
    deleteFrom(list->OpenMbxById(mbxId, true), MsgSourceNumbered);
    if (!name.empty()) deleteFrom(list->OpenMbxByName(name, false), MsgSourceNamed);
}

uint32_t MbxCountUserMsgs(uint32_t mbxId, const std::string& name) {
    QVMbxList* list = MbxStoreList();
    if (!list) return 0;
    auto own = [](QVMbx* mbx) -> uint32_t {
        if (!mbx) return 0;
        uint32_t n = 0;
        mbx->Lock(kWaitForever);
        if (!mbx->GetOwnMsgCount(n)) n = 0;
        mbx->Unlock();
        mbx->Release();
        return n;
    };
    // A mailbox that cannot be opened or counted adds 0 to the total.
    uint32_t total = own(list->OpenMbxById(mbxId, true));
    if (!name.empty()) total += own(list->OpenMbxByName(name, false));
    return total;
}

}  // namespace kx::mail
