/*
 * Tests QVMbxList and QVMbx against the files they keep on disk. The StoreTest fixture supplies
 * list_, root(), Store, Ids, OpenStore for a restart and TraceText. MbxInfo and HandMsg build
 * bytes in the on-disk layout by hand, so tests can plant copied-in, torn or odd files and check
 * how loading, id allocation and rewrites treat them. The cases cover case-insensitive names, ids
 * that are never reused even when files run ahead of UIDNext, message tables and their reloads,
 * in-place rewrites, links, rename and remove, folder listing, UIDValidity hand-out and concurrent
 * writers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "mail/store/mbx_store.h"
#include "mail/tests/support/store_fixture.h"
#include "platform/base/clock.h"

using namespace kx::mail;
using namespace kx::mailtest;

namespace {

// MBXINFO.DAT is 12 bytes holding three little-endian words: UIDValidity, UIDNext, then flags.
std::string MbxInfo(uint32_t validity, uint32_t next, uint32_t flags) { return le32(validity) + le32(next) + le32(flags); }

// A message file as the store writes it, built from the layout.
std::string HandMsg(uint32_t id, const std::vector<std::string>& lines, uint32_t flags = 0) {
    // The size in the header counts the text bytes only, not the record framing. Each line becomes
    // its own 203 record, followed by a flags record (204) and a date record (205) fixed at 1.
    uint32_t size = 0;
    std::string body;
    for (const auto& l : lines) {
        size += static_cast<uint32_t>(l.size());
        body += record(203, l);
    }
    return msgHeader(id, size) + wordRecord(204, flags) + wordRecord(205, 1) + body;
}

using MailStore = StoreTest;

TEST_F(MailStore, NamesOpenOneObjectWhateverTheCase) {
    makeDir(root() + "/Alice");
    QVMbx* a = list_->OpenMbxByName("\\Alice\\INBOX", true);
    ASSERT_NE(a, nullptr);
    QVMbx* b = list_->OpenMbxByName("alice\\inbox", false);
    // Any spelling of the name returns the one cached object, so the second open raises its
    // reference count to 2. GetName keeps the spelling of the first open.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetPath(), root() + "/Alice/INBOX");
    EXPECT_EQ(a->GetName(), "\\Alice\\INBOX");
    EXPECT_EQ(a->GetRefCount(), 2);
    uint32_t id = Store(a, {"Subject: hi\r\n"});
    a->Release();
    b->Release();

    // After a restart the other spelling still finds the folder and its mail.
    OpenStore();
    // After a restart, surrounding spaces are trimmed and the case is folded onto the existing
    // Alice/INBOX folder.
    QVMbx* c = list_->OpenMbxByName("  \\ALICE\\Inbox  ", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetPath(), root() + "/Alice/INBOX");
    EXPECT_EQ(Ids(c), std::vector<uint32_t>{id});
    c->Release();
}

TEST_F(MailStore, UserFoldersAreMadeOnceWhateverTheCase) {
    ASSERT_TRUE(list_->MakeFolder("Anna"));
    // Matched case-insensitively against the existing Anna, so no second folder appears.
    ASSERT_TRUE(list_->MakeFolder("\\anna"));  // the existing "Anna"
    EXPECT_EQ(snapshotTree(root()).size(), 2u);   // Anna and ENVINFO.DAT
    // The existing folder keeps its on-disk spelling "Anna", while the INBOX part, which does not
    // exist yet, keeps the spelling given.
    EXPECT_EQ(list_->ResolveFolder("ANNA\\INBOX"), root() + "/Anna/INBOX");
    EXPECT_FALSE(list_->MakeFolder(".."));
    EXPECT_FALSE(list_->MakeFolder("nobody\\deeper"));
    EXPECT_EQ(list_->ResolveFolder("a/b"), "");
    writeFile(root() + "/file", "x");
    // A plain file occupying the name blocks folder creation.
    EXPECT_FALSE(list_->MakeFolder("file"));
}

TEST_F(MailStore, NumberedMailboxesAndCreation) {
    QVMbx* q = list_->OpenMbxById(MBX_ID_OUTGOING, true);
    ASSERT_NE(q, nullptr);
    // A numbered mailbox lives in a folder named by its id as eight upper-case hex digits.
    EXPECT_EQ(q->GetPath(), root() + "/FFFFFFF0");
    EXPECT_EQ(q->GetName(), "\\FFFFFFF0");
    q->Release();
    EXPECT_EQ(list_->OpenMbxById(42, false), nullptr);
    EXPECT_FALSE(exists(root() + "/0000002A"));
    // Named mailboxes sit one level under a user folder that must already exist, so nothing is
    // created here.
    EXPECT_EQ(list_->OpenMbxByName("\\nobody\\INBOX", true), nullptr);  // one level only
    EXPECT_FALSE(exists(root() + "/nobody"));
    // A folder copied in with lower-case digits is the same numbered mailbox.
    makeDir(root() + "/0000002a");
    QVMbx* m = list_->OpenMbxById(42, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetPath(), root() + "/0000002a");
    m->Release();
}

TEST_F(MailStore, IdsGrowAndAreNeverReused) {
    QVMbx* m = list_->OpenMbxById(7, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Store(m, {"a\r\n"}), 1u);
    EXPECT_EQ(Store(m, {"b\r\n"}), 2u);
    // A second delete of the same id fails because the message is already gone.
    EXPECT_TRUE(m->DeleteMsg(2));
    EXPECT_FALSE(m->DeleteMsg(2));
    // Id 2 is not handed out again: the next id is 3.
    EXPECT_EQ(Store(m, {"c\r\n"}), 3u);
    EXPECT_EQ(Ids(m), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(m->GetLastAddedId(), 3u);
    EXPECT_EQ(m->GetRemovalStamp(), 1u);
    uint32_t validity;
    m->GetUIDValidity(validity);
    // After three stores, UIDNext on disk is 4 and the flags word is 0.
    EXPECT_EQ(readFile(root() + "/00000007/MBXINFO.DAT"), MbxInfo(validity, 4, 0));
    m->Release();

    OpenStore();  // ids survive a restart: the change stamps start at UIDNext - 1
    m = list_->OpenMbxById(7, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetLastAddedId(), 3u);
    EXPECT_EQ(Store(m, {"d\r\n"}), 4u);
    m->Release();
}

TEST_F(MailStore, CopiedInFolderNeverLosesAMessage) {
    // UIDNext on disk (3) is behind the files (5 and 9): nothing may be overwritten, even before any
    // listing.
    std::string dir = root() + "/copied";
    makeDir(dir);
    writeFile(dir + "/MBXINFO.DAT", MbxInfo(111, 3, 0));
    std::string five = HandMsg(5, {"five\r\n"}), nine = HandMsg(9, {"nine\r\n"});
    writeFile(dir + "/00000005.MSG", five);
    writeFile(dir + "/00000009.MSG", nine);
    QVMbx* m = list_->OpenMbxByName("copied", false);
    ASSERT_NE(m, nullptr);
    // The first id handed out is one above the highest file, 9 + 1 = 10, not the 3 that
    // MBXINFO.DAT held.
    EXPECT_EQ(Store(m, {"x\r\n"}), 10u);
    EXPECT_EQ(Store(m, {"y\r\n"}), 11u);
    EXPECT_EQ(Store(m, {"z\r\n"}), 12u);
    EXPECT_EQ(readFile(dir + "/00000005.MSG"), five);
    EXPECT_EQ(readFile(dir + "/00000009.MSG"), nine);
    // UIDNext on disk follows the last id handed out: 12 + 1 = 13.
    EXPECT_EQ(readFile(dir + "/MBXINFO.DAT"), MbxInfo(111, 13, 0));
    m->Release();
}

TEST_F(MailStore, FileAppearingBehindTheTableIsNotOverwritten) {
    QVMbx* m = list_->OpenMbxById(1, true);
    EXPECT_EQ(Store(m, {"a\r\n"}), 1u);
    uint32_t n;
    ASSERT_TRUE(m->GetMsgCount(n));  // table loaded; then a file with the next id is put in by hand
    std::string two = HandMsg(2, {"by hand\r\n"});
    writeFile(root() + "/00000001/00000002.MSG", two);
    // Id 2 is found already on disk, so it is skipped, the hand-made file is kept and the store
    // takes 3.
    EXPECT_EQ(Store(m, {"b\r\n"}), 3u);
    EXPECT_EQ(readFile(root() + "/00000001/00000002.MSG"), two);
    EXPECT_NE(TraceText().find("CreateMsg: MsgId 00000002 already on disk"), std::string::npos);
    m->Release();
}

TEST_F(MailStore, FirstTableLoadRaisesUIDNextOnDisk) {
    std::string dir = root() + "/copied";
    makeDir(dir);
    writeFile(dir + "/MBXINFO.DAT", MbxInfo(111, 3, 4));
    writeFile(dir + "/00000005.MSG", HandMsg(5, {"five\r\n"}));
    writeFile(dir + "/00000009.MSG", HandMsg(9, {"nine\r\n"}));
    QVMbx* m = list_->OpenMbxByName("copied", false);
    ASSERT_NE(m, nullptr);
    uint32_t next = 0;
    m->GetUIDNext(next, false);
    // Before any table load, UIDNext comes straight from MBXINFO.DAT.
    EXPECT_EQ(next, 3u);
    uint32_t count;
    ASSERT_TRUE(m->GetMsgCount(count));
    EXPECT_EQ(count, 2u);
    m->GetUIDNext(next, false);
    // Loading the table lifts UIDNext to 9 + 1 = 10 and writes it back, keeping the validity and
    // the flags word 4.
    EXPECT_EQ(next, 10u);
    EXPECT_EQ(readFile(dir + "/MBXINFO.DAT"), MbxInfo(111, 10, 4));
    m->Release();
}

TEST_F(MailStore, MissingOrShortMbxInfoMakesANewMailbox) {
    // Both an absent MBXINFO.DAT and one of only 11 bytes make the mailbox count as new. OpenStore
    // restarts the store for each case.
    for (std::string info : {std::string(), MbxInfo(5, 7, 0).substr(0, 11)}) {
        SCOPED_TRACE(info.size());
        OpenStore();
        std::string dir = root() + "/box" + std::to_string(info.size());
        makeDir(dir);
        if (!info.empty()) writeFile(dir + "/MBXINFO.DAT", info);
        writeFile(dir + "/00000004.MSG", HandMsg(4, {"four\r\n"}));
        QVMbx* m = list_->OpenMbxByName("box" + std::to_string(info.size()), false);
        ASSERT_NE(m, nullptr);
        uint32_t validity, next;
        m->GetUIDValidity(validity);
        m->GetUIDNext(next, false);
        EXPECT_NE(validity, 0xFFFFFFFFu);
        // The validity stored in the short file (5) is not reused, and a fresh value is chosen.
        EXPECT_NE(validity, 5u);
        EXPECT_EQ(next, 1u);
        // The table load sees file 4, so the first store takes 5 even though UIDNext read 1.
        EXPECT_EQ(Store(m, {"new\r\n"}), 5u);  // the table load came first
        EXPECT_EQ(readFile(dir + "/00000004.MSG"), HandMsg(4, {"four\r\n"}));
        m->Release();
    }
}

TEST_F(MailStore, HandMadeFilesReadAsTheLayoutSays) {
    std::string dir = root() + "/hand";
    makeDir(dir);
    writeFile(dir + "/MBXINFO.DAT", MbxInfo(1, 1, 0));
    // No text record at all: valid, size 0.
    writeFile(dir + "/00000001.MSG", msgHeader(1, 0) + wordRecord(204, 0x21) + record(201, "<s@x>"));
    // Lower-case name: id 42.
    writeFile(dir + "/0000002a.msg", HandMsg(42, {"lower\r\n"}, 0x01));
    // Letters beyond F are no hexadecimal digits: not a message file.
    writeFile(dir + "/0000000G.MSG", HandMsg(16, {"g\r\n"}));
    // A torn file (text size disagrees): listed with size 0.
    writeFile(dir + "/00000003.MSG", msgHeader(3, 50) + wordRecord(204, 0) + record(203, "cut"));
    // Flags record of a wrong length: listed with flags 0.
    writeFile(dir + "/00000004.MSG", msgHeader(4, 0) + record(204, "xx"));
    writeFile(dir + "/12.MSG", "junk");

    QVMbx* m = list_->OpenMbxByName("hand", false);
    ASSERT_NE(m, nullptr);
    // Only files named by eight hex digits in either case are listed. 0000000G.MSG and 12.MSG are
    // ignored.
    EXPECT_EQ(Ids(m), (std::vector<uint32_t>{1, 3, 4, 42}));
    uint32_t size = 99, flags = 99;
    EXPECT_TRUE(m->GetMsgSizeById(1, size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(m->GetMsgFlagsById(1, flags));
    EXPECT_EQ(flags, 0x21u);
    EXPECT_TRUE(m->GetMsgSizeById(3, size));
    // A file whose header size (50) disagrees with its text ("cut", 3 bytes) is still listed, with
    // size 0.
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(m->GetMsgFlagsById(4, flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(m->GetMsgSizeById(42, size));
    EXPECT_EQ(size, 7u);
    EXPECT_FALSE(m->GetMsgSizeById(16, size));

    MsgContent c;
    ASSERT_TRUE(m->ReadMsg(42, c));
    EXPECT_EQ(c.lines, std::vector<std::string>{"lower\r\n"});
    ASSERT_TRUE(m->ReadMsg(1, c));
    EXPECT_TRUE(c.lines.empty());
    EXPECT_EQ(c.sender, "<s@x>");
    // The same wrong-length flags record that listing tolerates with flags 0 makes a full read
    // fail.
    EXPECT_FALSE(m->ReadMsg(4, c));  // a flags record of length 2 fails the whole read
    ASSERT_TRUE(m->SetMsgFlags(42, 0x05));
    EXPECT_TRUE(m->DeleteMsg(42));
    // The lower-case file name is kept as found, so the delete removes that exact file.
    EXPECT_FALSE(exists(dir + "/0000002a.msg"));
    EXPECT_TRUE(exists(dir + "/0000000G.MSG"));  // left alone
    uint32_t next;
    m->GetUIDNext(next, false);
    // UIDNext is one above the highest listed id: 42 + 1 = 43.
    EXPECT_EQ(next, 43u);
    m->Release();

    std::string trace = TraceText();
    EXPECT_NE(trace.find("MbxLoadMsgs: invalid message format for MsgId 00000003"), std::string::npos);
    EXPECT_NE(trace.find("MbxLoadMsgs: error getting message flags for MsgId 00000004"), std::string::npos);
}

TEST_F(MailStore, LargeFolderLoadsWhole) {
    // Big enough for the load to read on several threads.
    std::string dir = root() + "/big";
    makeDir(dir);
    writeFile(dir + "/MBXINFO.DAT", MbxInfo(1, 1, 0));
    const uint32_t n = 4500;
    for (uint32_t id = 1; id <= n; ++id) {
        std::string bytes = HandMsg(id, {std::string(id % 50, 'x') + "\r\n"}, id % 3);
        // Ids 1000, 2000, 3000 and 4000 get only a header claiming 99 text bytes, so they list
        // with size 0 and flags 0.
        if (id % 1000 == 0) bytes = msgHeader(id, 99);  // a torn one now and then
        writeFile(dir + "/" + MsgFileName(id), bytes);
    }
    QVMbx* m = list_->OpenMbxByName("big", false);
    ASSERT_NE(m, nullptr);
    uint32_t count = 0;
    ASSERT_TRUE(m->GetMsgCount(count));
    ASSERT_EQ(count, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id, size, flags;
        ASSERT_TRUE(m->GetMsgIdAt(i, id));
        ASSERT_EQ(id, i + 1);
        m->GetMsgSizeAt(i, size);
        m->GetMsgFlagsAt(i, flags);
        // Every other message has id % 50 'x' bytes plus the 2-byte CRLF.
        EXPECT_EQ(size, id % 1000 ? id % 50 + 2 : 0u) << id;
        EXPECT_EQ(flags, id % 1000 ? id % 3 : 0u) << id;
    }
    uint32_t next;
    m->GetUIDNext(next, false);
    EXPECT_EQ(next, n + 1);
    // 00000FA0 is id 4000 in hex, the last torn file.
    EXPECT_NE(TraceText().find("invalid message format for MsgId 00000FA0"), std::string::npos);
    m->Release();
}

TEST_F(MailStore, StrayTemporaryFilesAreNotMessages) {
    QVMbx* m = list_->OpenMbxById(1, true);
    ASSERT_NE(m, nullptr);
    Store(m, {"a\r\n"});
    m->Release();
    // A crash while id 2 was written leaves its temporary file.
    writeFile(root() + "/00000001/00000002.TMP", HandMsg(2, {"partial"}).substr(0, 20));
    OpenStore();
    m = list_->OpenMbxById(1, false);
    EXPECT_EQ(Ids(m), std::vector<uint32_t>{1});
    // A restart drops the temporary file instead of listing it.
    EXPECT_FALSE(exists(root() + "/00000001/00000002.TMP"));
    m->Release();
}

TEST_F(MailStore, FlagAndDateRewrites) {
    QVMbx* m = list_->OpenMbxById(1, true);
    uint32_t id = Store(m, {"Subject: s\r\n", "\r\n", "body\r\n"}, 0x20, 777);
    std::string file = root() + "/00000001/" + MsgFileName(id);
    std::string before = readFile(file);
    ASSERT_TRUE(m->SetMsgFlags(id, 0x09));
    ASSERT_TRUE(m->SetMsgDate(id, 888));
    std::string after = readFile(file);
    // Flags and date are changed inside their existing records, so the file length stays the same.
    EXPECT_EQ(after.size(), before.size());  // rewritten in place
    uint32_t flags, date;
    EXPECT_TRUE(m->GetMsgFlagsById(id, flags));
    EXPECT_EQ(flags, 0x09u);
    EXPECT_TRUE(m->GetMsgDateById(id, date));
    EXPECT_EQ(date, 888u);

    // A file without flags and date records gets them appended.
    writeFile(file, msgHeader(id, 2) + record(203, "x\n"));
    OpenStore();
    m = list_->OpenMbxById(1, false);
    ASSERT_TRUE(m->SetMsgFlags(id, 0x02));
    ASSERT_TRUE(m->SetMsgDate(id, 5));
    // The missing records are appended after the text, flags first and then the date.
    EXPECT_EQ(readFile(file), msgHeader(id, 2) + record(203, "x\n") + wordRecord(204, 2) + wordRecord(205, 5));
    // A record that does not fit: the operation fails and the file stays as it is.
    std::string broken = msgHeader(id, 0) + le32(1234321) + le32(203) + le32(100);
    writeFile(file, broken);
    // The update fails and leaves the file byte-identical. An id with no message also fails.
    EXPECT_FALSE(m->SetMsgFlags(id, 0x04));
    EXPECT_EQ(readFile(file), broken);
    EXPECT_FALSE(m->SetMsgFlags(999, 1));
    m->Release();
}

TEST_F(MailStore, HeaderFieldsWithContinuations) {
    QVMbx* m = list_->OpenMbxById(1, true);
    uint32_t id = Store(m, {"To: x\r\n", " y\r\n", "X-Other: 1\r\n", " not this\r\n", "to  : second\r\n",
                            "Subject: s\r\n", "\r\n", "To: body line\r\n"});
    std::vector<std::string> v;
    ASSERT_TRUE(m->GetHeaderField(id, "to", v));
    // Field names match case-insensitively and allow spaces before the colon. A continuation line
    // is kept with its leading space, while continuations of other fields and body lines after the
    // blank line are left out.
    EXPECT_EQ(v, (std::vector<std::string>{"x", " y", "second"}));
    ASSERT_TRUE(m->GetHeaderField(id, "SUBJECT ", v));
    EXPECT_EQ(v, std::vector<std::string>{"s"});
    // An absent field succeeds with an empty result. Only an unknown message id fails.
    ASSERT_TRUE(m->GetHeaderField(id, "Cc", v));
    EXPECT_TRUE(v.empty());
    EXPECT_FALSE(m->GetHeaderField(id + 1, "To", v));
    m->Release();
}

TEST_F(MailStore, MaskOperationsAndMoves) {
    QVMbx* a = list_->OpenMbxById(1, true);
    QVMbx* b = list_->OpenMbxById(2, true);
    Store(a, {"one\r\n"}, 0x01);
    Store(a, {"two\r\n"}, 0x08);
    Store(a, {"three\r\n"}, 0x09);
    uint32_t count, total;
    ASSERT_TRUE(a->CountMsgsByFlags(0x08, count, total));
    EXPECT_EQ(count, 2u);
    // Messages 2 (0x08) and 3 (0x09) match. Their text sizes are "two\r\n" 5 and "three\r\n" 7, so
    // total is 12.
    EXPECT_EQ(total, 12u);
    ASSERT_TRUE(a->CountMsgsByFlags(kAllMsgs, count, total));
    EXPECT_EQ(count, 3u);
    // Clears bit 0x01 on every message, so message 3 goes from 0x09 to 0x08.
    ASSERT_TRUE(a->ClearMsgFlags(0x01));
    uint32_t flags;
    a->GetMsgFlagsById(3, flags);
    EXPECT_EQ(flags, 0x08u);
    ASSERT_TRUE(a->MoveMsgsTo(0x08, b));
    EXPECT_EQ(Ids(a), std::vector<uint32_t>{1});
    // Moved messages get new ids in the target, 1 and 2 in message order. Text, host and
    // recipients come along unchanged.
    EXPECT_EQ(Ids(b), (std::vector<uint32_t>{1, 2}));
    MsgContent c;
    ASSERT_TRUE(b->ReadMsg(2, c));
    EXPECT_EQ(c.lines, std::vector<std::string>{"three\r\n"});
    EXPECT_EQ(c.host, "helo");
    EXPECT_EQ(c.recipients, std::vector<std::string>{"<to@x>"});
    ASSERT_TRUE(b->DeleteMsgsByFlags(kAllMsgs));
    EXPECT_TRUE(Ids(b).empty());
    a->Release();
    b->Release();
}

TEST_F(MailStore, LinkedMailboxActsOnItsTarget) {
    makeDir(root() + "/anna");
    QVMbx* inbox = list_->OpenMbxByName("\\anna\\INBOX", true);
    QVMbx* account = list_->OpenMbxById(5, true);
    Store(inbox, {"in\r\n"});
    Store(account, {"acc\r\n"});
    ASSERT_TRUE(account->MoveMsgsTo(kAllMsgs, inbox));
    // A second link fails. Linking the inbox back would form a loop, so that fails too.
    ASSERT_TRUE(account->Link(inbox));
    EXPECT_FALSE(account->Link(inbox));
    EXPECT_FALSE(inbox->Link(account));  // would loop
    // The link holds a reference on its target, so the inbox count rises to 2 until Unlink.
    EXPECT_EQ(inbox->GetRefCount(), 2);
    uint32_t own = 9, all = 0;
    EXPECT_TRUE(account->GetOwnMsgCount(own));
    EXPECT_EQ(own, 0u);
    EXPECT_TRUE(account->GetMsgCount(all));
    // Own count covers only the account's own messages (0), while the total includes the target's.
    EXPECT_EQ(all, 2u);
    Store(account, {"delivered while linked\r\n"});  // lands in the inbox
    EXPECT_EQ(Ids(inbox).size(), 3u);
    // Moving into the mailbox the account is linked to finds nothing to move.
    EXPECT_TRUE(account->MoveMsgsTo(kAllMsgs, inbox));  // onto itself: nothing to do
    EXPECT_EQ(Ids(inbox).size(), 3u);
    EXPECT_FALSE(account->Unlink(account));
    EXPECT_TRUE(account->Unlink(inbox));
    EXPECT_EQ(inbox->GetRefCount(), 1);
    EXPECT_TRUE(account->GetMsgCount(all));
    EXPECT_EQ(all, 0u);
    inbox->Release();
    account->Release();
}

TEST_F(MailStore, RenameRules) {
    makeDir(root() + "/anna");
    QVMbx* work = list_->OpenMbxByName("\\anna\\Work", true);
    Store(work, {"w\r\n"});
    QVMbx* old = list_->OpenMbxByName("\\anna\\Work\\Old", true);
    Store(old, {"o\r\n"});
    // A rename fails while the folder or any of its children is still referenced.
    EXPECT_FALSE(list_->RenameMbx("\\anna\\Work", "\\anna\\Job"));  // referenced
    work->Release();
    EXPECT_FALSE(list_->RenameMbx("\\anna\\Work", "\\anna\\Job"));  // a child is referenced
    old->Release();
    // A name never opened has no cached object, so it cannot be renamed.
    EXPECT_FALSE(list_->RenameMbx("\\anna\\Never", "\\anna\\Job"));  // never opened
    makeDir(root() + "/anna/Taken");
    EXPECT_FALSE(list_->RenameMbx("\\anna\\Work", "\\anna\\Taken"));  // an existing folder is not replaced
    EXPECT_TRUE(exists(root() + "/anna/Work/00000001.MSG"));
    QVMbx* open = list_->OpenMbxByName("\\anna\\Open", true);
    open->Release();
    // The open name is matched case-insensitively, so "open" collides with "Open".
    EXPECT_FALSE(list_->RenameMbx("\\anna\\Work", "\\anna\\open"));  // onto an open name

    ASSERT_TRUE(list_->RenameMbx("\\anna\\Work", "\\anna\\Job"));
    EXPECT_FALSE(exists(root() + "/anna/Work"));
    // The child folder moved with its parent and keeps its message.
    QVMbx* child = list_->OpenMbxByName("\\anna\\Job\\Old", false);  // the child is found at its new place
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetPath(), root() + "/anna/Job/Old");
    EXPECT_EQ(Ids(child), std::vector<uint32_t>{1});
    child->Release();
}

TEST_F(MailStore, RemoveRules) {
    makeDir(root() + "/anna");
    QVMbx* box = list_->OpenMbxByName("\\anna\\Box", true);
    Store(box, {"a\r\n"});
    Store(box, {"b\r\n"});
    EXPECT_FALSE(list_->RemoveMbx("\\anna\\Box"));  // referenced
    box->Release();
    QVMbx* sub = list_->OpenMbxByName("\\anna\\Box\\Sub", true);
    sub->Release();
    // A folder with a child folder cannot be removed, and its cached object stays.
    EXPECT_FALSE(list_->RemoveMbx("\\anna\\Box"));  // has a child folder
    QVMbx* again = list_->OpenMbxByName("\\anna\\Box", false);
    EXPECT_EQ(again, box);  // a refused removal keeps the one cached object
    again->Release();
    EXPECT_TRUE(list_->RemoveMbx("\\anna\\Box\\Sub"));
    EXPECT_TRUE(list_->RemoveMbx("\\anna\\Box"));
    EXPECT_FALSE(exists(root() + "/anna/Box"));
    EXPECT_FALSE(list_->RemoveMbx("\\anna\\Box"));
    EXPECT_EQ(list_->OpenMbxByName("\\anna\\Box", false), nullptr);
}

TEST_F(MailStore, ListFolders) {
    makeDir(root() + "/anna");
    for (const char* n : {"\\anna\\b", "\\anna\\a", "\\anna\\a\\deep", "\\anna\\INBOX", "\\anna\\INBOX\\x",
                          "\\anna\\.Trash"}) {
        QVMbx* m = list_->OpenMbxByName(n, true);
        ASSERT_NE(m, nullptr) << n;
        m->Release();
    }
    QVMbx* inbox = list_->OpenMbxByName("\\anna\\INBOX", false);
    inbox->SetFlags(MbxFlagNoInferiors);
    inbox->Release();
    QVMbx* anna = list_->OpenMbxByName("\\anna", true);
    std::vector<std::string> names;
    ASSERT_TRUE(anna->ListFolders(names, std::nullopt, true));
    // Names are sorted byte-wise, so ".Trash" comes before "INBOX" and "a". INBOX's child is not
    // listed because INBOX carries NoInferiors.
    EXPECT_EQ(names, (std::vector<std::string>{".Trash", "INBOX", "a", "a\\deep", "b"}));
    names.clear();
    ASSERT_TRUE(anna->ListFolders(names, std::string("P\\"), false));
    // Without recursion only first-level folders are listed, each prefixed with the given text.
    EXPECT_EQ(names, (std::vector<std::string>{"P\\.Trash", "P\\INBOX", "P\\a", "P\\b"}));
    anna->Release();
}

TEST_F(MailStore, StoreFileHandsOutUIDValidity) {
    kx::FakeClock clock(5000 * 1000LL);
    kx::SetClock(&clock);
    struct {
        uint32_t stored, handed, after;
    } cases[] = {{1000, 1000, 5000}, {9000, 9000, 9001}};
    for (const auto& c : cases) {
        writeFile(root() + "/ENVINFO.DAT", le32(c.stored));
        uint32_t v;
        ASSERT_TRUE(list_->ReadEnvInfo(v, true));
        EXPECT_EQ(v, c.handed);
        EXPECT_EQ(readFile(root() + "/ENVINFO.DAT"), le32(c.after));
    }
    // A new mailbox takes the next value.
    QVMbx* m = list_->OpenMbxById(3, true);
    uint32_t validity;
    m->GetUIDValidity(validity);
    // The mailbox takes the 9001 left by the last case and writes it with UIDNext 1.
    EXPECT_EQ(validity, 9001u);
    EXPECT_EQ(readFile(root() + "/00000003/MBXINFO.DAT"), MbxInfo(9001, 1, 0));
    m->Release();
    // A missing store file starts from the clock.
    ::unlink((root() + "/ENVINFO.DAT").c_str());
    OpenStore();
    // Without ENVINFO.DAT, the store starts again from the fake clock's 5000.
    EXPECT_EQ(readFile(root() + "/ENVINFO.DAT"), le32(5000));
    // Restores the real clock so later tests are not affected.
    kx::SetClock(nullptr);
}

TEST_F(MailStore, ConcurrentWritersThroughSeparateOpens) {
    QVMbx* keep = list_->OpenMbxById(1, true);
    keep->Release();
    std::vector<std::thread> threads;
    std::mutex mu;
    std::vector<uint32_t> all;
    // Four threads each store 25 messages through their own open, holding the mailbox lock across
    // the store, flag and delete. Every seventh message (i = 0, 7, 14, 21) is deleted, which
    // leaves 84.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                QVMbx* m = list_->OpenMbxById(1, false);
                ASSERT_NE(m, nullptr);
                m->Lock(kWaitForever);
                uint32_t id = Store(m, {"t" + std::to_string(t) + "\r\n"});
                if (i % 5 == 0) m->SetMsgFlags(id, MsgFlagSeen);
                if (i % 7 == 0) m->DeleteMsg(id);
                else {
                    std::lock_guard<std::mutex> g(mu);
                    all.push_back(id);
                }
                m->Unlock();
                m->Release();
            }
        });
    for (auto& th : threads) th.join();
    std::set<uint32_t> unique(all.begin(), all.end());
    // No two threads were given the same id.
    EXPECT_EQ(unique.size(), all.size());
    QVMbx* m = list_->OpenMbxById(1, false);
    EXPECT_EQ(Ids(m), std::vector<uint32_t>(unique.begin(), unique.end()));
    m->Release();
    // After a restart the ids read back from disk match the ones the threads kept.
    OpenStore();  // and the disk agrees
    m = list_->OpenMbxById(1, false);
    EXPECT_EQ(Ids(m), std::vector<uint32_t>(unique.begin(), unique.end()));
    m->Release();
}

TEST_F(MailStore, TableDroppedWhenFullSeesOutsideFiles) {
    QVMbx* m = list_->OpenMbxById(1, true);
    Store(m, {"a\r\n"});  // empty table (capacity 0) is full: dropped
    uint32_t n;
    ASSERT_TRUE(m->GetMsgCount(n));  // reload: capacity 101
    // A file added from outside is seen only after a reload.
    writeFile(root() + "/00000001/00000064.MSG", HandMsg(100, {"outside\r\n"}));
    ASSERT_TRUE(m->GetMsgCount(n));
    EXPECT_EQ(n, 1u);
    uint32_t id = Store(m, {"b\r\n"});
    // The next id comes from the table's state, so 2 is handed out below the outside file's 100.
    EXPECT_EQ(id, 2u);
    m->Release();
    OpenStore();
    m = list_->OpenMbxById(1, false);
    EXPECT_EQ(Ids(m), (std::vector<uint32_t>{1, 2, 100}));
    // After a reload the outside file counts, so the next id is 100 + 1.
    EXPECT_EQ(Store(m, {"c\r\n"}), 101u);
    m->Release();
}

TEST(StripFaxAddresses, ToHeaderLines) {
    struct {
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {{"To: 5551234@fax.local\r\n"}, {"To: \r\n"}},
        {{"To: 555@FAX.LOCAL, anna@x.com\r\n"}, {"To: anna@x.com\r\n"}},
        {{"To: anna@x.com, 555@fax.local\r\n"}, {"To: anna@x.com, \r\n"}},
        {{"To: abc123@fax.local\r\n"}, {"To: abc123@fax.local\r\n"}},  // not all digits
        {{"To: 123@other.net, 456@fax.local\r\n"}, {"To: 123@other.net, \r\n"}},
        {{"From: 555@fax.local\r\n"}, {"From: 555@fax.local\r\n"}},  // outside To:
        {{"To: a@x\r\n", " 777@fax.local,\t888@fax.local\r\n", "Subject: 999@fax.local\r\n", "999@fax.local\r\n"},
         {"To: a@x\r\n", " \r\n", "Subject: 999@fax.local\r\n", "999@fax.local\r\n"}},
        {{"To: 1@fax.loc\r\n"}, {"To: 1@fax.loc\r\n"}},  // domain longer than the rest of the line
    };
    // inTo carries across lines, so continuation lines of a To: field are stripped too until
    // another field starts. Only addresses whose local part is all digits and whose domain matches
    // case-insensitively are removed. A following ", " goes with a leading address, while a
    // trailing address leaves the separator before it.
    for (const auto& c : cases) {
        bool inTo = false;
        std::vector<std::string> lines = c.in;
        for (auto& l : lines) QVMbx::StripFaxAddresses(l, "fax.local", inTo);
        EXPECT_EQ(lines, c.out) << c.in[0];
    }
}

TEST_F(MailStore, CreateWithStripDomainStoresTheStrippedText) {
    QVMbx* q = list_->OpenMbxById(MBX_ID_OUTGOING, true);
    uint32_t id;
    std::vector<std::string> lines = {"To: 555@fax.local, b@y\r\n", "Subject: s\r\n", "\r\n"};
    ASSERT_TRUE(q->CreateMsg(id, std::nullopt, std::nullopt, nullptr, lines, 0, 0, std::string("fax.local")));
    MsgContent c;
    ASSERT_TRUE(q->ReadMsg(id, c));
    // The stored text is the stripped one.
    EXPECT_EQ(c.lines[0], "To: b@y\r\n");
    uint32_t size;
    q->GetMsgSizeById(id, size);
    // The size counts the stripped lines: "To: b@y\r\n" 9, "Subject: s\r\n" 12, "\r\n" 2.
    EXPECT_EQ(size, 9u + 12u + 2u);
    q->Release();
}

}  // namespace
