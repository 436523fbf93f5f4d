/*
 * Exercises the functions that turn a mailbox's messages into a linked list of MsgListEntry nodes
 * owned through unique_ptr Next links. Each test starts its own store in a fresh temporary home,
 * fills mailboxes through the Store helper, then calls MbxListMsgs, MbxListMsgsById or
 * MbxListMsgsByName. Those calls fill head and set tail and count through their reference
 * parameters. Entries walks the result. Later tests check the fax subject filter, progress
 * callbacks and the deletion and count helpers that route by each entry's Source.
 */
#include "mail/store/mbx_listing.h"

#include <gtest/gtest.h>

#include "mail/store/mbx_store.h"
#include "mail/tests/support/mail_test_support.h"

using namespace kx::mail;
using namespace kx::mailtest;

namespace {

class Listing : public ::testing::Test {
protected:
    // The store is started before every test and stopped in TearDown, so no state is carried
    // between tests. The anna folder exists so that named mailboxes such as \anna\INBOX can be
    // created under it.
    void SetUp() override {
        ASSERT_TRUE(MBXSServerInit());
        makeDir(home_ / "MailBox/anna");
    }
    void TearDown() override { MBXSServerTerminate(); }

    // Holds the mailbox lock only around the create and the optional date reset, always with flags
    // 0x20. A failed create is reported through EXPECT, and its id is still returned to the
    // caller.
    uint32_t Store(QVMbx* m, const std::vector<std::string>& lines, std::optional<std::string> sender = std::nullopt,
                   const std::vector<std::string>* rcpts = nullptr, uint32_t date = 0) {
        uint32_t id;
        m->Lock(kWaitForever);
        EXPECT_TRUE(m->CreateMsg(id, std::string("helo.example"), sender, rcpts, lines, 0x20, date));
        if (date == 0) m->SetMsgDate(id, 0);  // a message without a date
        m->Unlock();
        return id;
    }
    // Collects raw pointers by following each node's Next. They stay valid only while head owns
    // the list.
    static std::vector<MsgListEntry*> Entries(const std::unique_ptr<MsgListEntry>& head) {
        std::vector<MsgListEntry*> out;
        for (MsgListEntry* e = head.get(); e; e = e->Next.get()) out.push_back(e);
        return out;
    }

    // Members are constructed before SetUp runs, so the temporary home already exists when
    // MBXSServerInit is called there.
    TempHome home_;
};

TEST_F(Listing, EmptyMailboxLeavesHeadUntouched) {
    MsgListEntry* tail = nullptr;
    uint32_t count = 9;
    std::unique_ptr<MsgListEntry> head;
    // Mailbox 3 was never created, yet listing it by id succeeds. Count is reset from 9 to 0 and
    // head stays null.
    EXPECT_EQ(MbxListMsgsById(3, tail, count, head, false, 0, nullptr), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(head, nullptr);
    // A null mailbox, a name whose mailbox does not exist and an empty name all return 0 instead.
    EXPECT_EQ(MbxListMsgs(nullptr, tail, count, head, false, 0, nullptr), 0);
    EXPECT_EQ(MbxListMsgsByName("\\anna\\missing", tail, count, head, false, 0, nullptr), 0);
    EXPECT_EQ(MbxListMsgsByName("", tail, count, head, false, 0, nullptr), 0);
    EXPECT_FALSE(exists(home_ / "MailBox/MBXINFO.DAT"));  // the root never becomes a mailbox
}

TEST_F(Listing, ColumnsFromEnvelopeOrHeaderLines) {
    QVMbx* m = MbxStoreList()->OpenMbxById(3, true);
    std::vector<std::string> rcpts = {"<bob@x>"};
    Store(m, {"From: Alice <a@x>\r\n", "To: Bob\r\n", "Subject: Hello\r\n", "\r\n", "body\r\n"},
          std::string("<a@x>"), &rcpts, 1234);
    Store(m, {"From: Carol\r\n", "To: Dan\r\n", "Time  12:00\r\n", "\r\n"});
    Store(m, {"just a line\r\n"});         // no headers at all: the last line fills the columns
    Store(m, {"body\r\n", "\r\n"});        // a last line shorter than every prefix
    Store(m, {});                          // no text at all
    std::string longSubject = "Subject: " + std::string(400, 's') + "\r\n";
    Store(m, {longSubject});
    MsgListEntry* tail = nullptr;
    uint32_t count = 0;
    std::unique_ptr<MsgListEntry> head;
    ASSERT_EQ(MbxListMsgs(m, tail, count, head, false, 0, nullptr), 1);
    auto e = Entries(head);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(tail, e.back());

    EXPECT_STREQ(e[0]->Host, "helo.example");
    EXPECT_STREQ(e[0]->From, "<a@x>");
    EXPECT_STREQ(e[0]->To, "<bob@x>");
    EXPECT_STREQ(e[0]->Subject, "Hello");
    EXPECT_STREQ(e[0]->Time, "");  // dated: no time column
    EXPECT_EQ(e[0]->Date, 1234u);
    // Size is the sum of the stored line lengths with CRLF included: "From: Alice <a@x>\r\n" 19,
    // "To: Bob\r\n" 9, "Subject: Hello\r\n" 16, "\r\n" 2, "body\r\n" 6, giving 52.
    EXPECT_EQ(e[0]->Size, 19u + 9u + 16u + 2u + 6u);

    EXPECT_STREQ(e[1]->From, "Carol");
    EXPECT_STREQ(e[1]->To, "Dan");
    EXPECT_STREQ(e[1]->Time, "12:00");
    EXPECT_STREQ(e[1]->Subject, "");  // the last line "\r\n" cut past its end

    // With no header lines, each column is the last line cut at the length of that column's
    // prefix. For "just a line" this means "From: " (6) leaves " line", "To: " (4) leaves " a
    // line" and "Subject: " (9) leaves "ne".
    EXPECT_STREQ(e[2]->From, " line");
    EXPECT_STREQ(e[2]->To, " a line");
    EXPECT_STREQ(e[2]->Subject, "ne");

    EXPECT_STREQ(e[3]->From, "");
    EXPECT_STREQ(e[4]->From, "");
    EXPECT_STREQ(e[4]->Subject, "");
    // The 400-character subject is cut to 254 characters.
    EXPECT_EQ(std::string(e[5]->Subject), std::string(254, 's'));
}

TEST_F(Listing, FaxFilterAndProgress) {
    QVMbx* m = MbxStoreList()->OpenMbxById(MBX_ID_OUTGOING, true);
    for (int i = 0; i < 5; ++i)
        Store(m, {i % 2 ? "Subject: Tavlin-Share Fax\r\n" : "Subject: other\r\n", "\r\n"});
    m->Release();
    std::vector<uint32_t> seen;
    MsgListProgress progress = [&](uint32_t p) { seen.push_back(p); };
    MsgListEntry* tail = nullptr;
    uint32_t count = 0;
    std::unique_ptr<MsgListEntry> head;
    // With the filter on, only messages whose subject names the fax service are listed, 2 of the 5
    // (i = 1 and 3).
    ASSERT_EQ(MbxListMsgsById(MBX_ID_OUTGOING, tail, count, head, true, 29, &progress), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Entries(head).size(), 2u);
    EXPECT_TRUE(seen.empty());  // a total below 30 shows no progress
    head.reset();
    ASSERT_EQ(MbxListMsgsById(MBX_ID_OUTGOING, tail, count, head, true, 50, &progress), 1);
    // With a total of 50, the progress callback is called once per stored message, with values
    // rising by 2 from 0.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2, 4, 6, 8}));
    head.reset();
    // The queue listing applies no filter, so it sees all 5 outgoing messages.
    ASSERT_EQ(MbxListQueueMsgs(tail, count, head), 1);
    EXPECT_EQ(count, 5u);
}

TEST_F(Listing, DeletionGoesToTheMailboxAnEntryCameFrom) {
    // Both mailboxes hold a message 1: deleting the numbered one must spare the inbox's.
    QVMbx* numbered = MbxStoreList()->OpenMbxById(9, true);
    QVMbx* inbox = MbxStoreList()->OpenMbxByName("\\anna\\INBOX", true);
    Store(numbered, {"n1\r\n"});
    Store(numbered, {"n2\r\n"});
    Store(inbox, {"i1\r\n"});
    numbered->Release();
    inbox->Release();
    // The count covers the numbered mailbox and the named one together: 2 + 1.
    EXPECT_EQ(MbxCountUserMsgs(9, "\\anna\\INBOX"), 3u);

    MsgListEntry* tail = nullptr;
    uint32_t count = 0;
    std::unique_ptr<MsgListEntry> head1, head2;
    ASSERT_EQ(MbxListMsgsById(9, tail, count, head1, false, 0, nullptr), 1);
    ASSERT_EQ(MbxListMsgsByName("\\anna\\INBOX", tail, count, head2, false, 0, nullptr), 1);
    EXPECT_EQ(tail, head2.get());
    auto numberedEntries = Entries(head1);
    ASSERT_EQ(numberedEntries.size(), 2u);
    EXPECT_EQ(numberedEntries[0]->Source, MsgSourceNumbered);
    EXPECT_EQ(head2->Source, MsgSourceNamed);
    EXPECT_EQ(head2->MsgId, 1u);

    // Both mailboxes have a message with id 1. The entry's Source sends the delete to mailbox 9,
    // so the total drops to 2 while the inbox keeps its message.
    MbxDeleteUserMsgs({{numberedEntries[0]->MsgId, numberedEntries[0]->Source}}, "\\anna\\INBOX", 9);
    EXPECT_EQ(MbxCountUserMsgs(9, "\\anna\\INBOX"), 2u);
    std::unique_ptr<MsgListEntry> again;
    ASSERT_EQ(MbxListMsgsByName("\\anna\\INBOX", tail, count, again, false, 0, nullptr), 1);
    EXPECT_EQ(count, 1u);  // the inbox's message 1 is still there

    // Without a name, an entry whose Source is the named mailbox is not applied. Mailbox 9 still
    // holds its message 2, so the totals stay at 2 and 1.
    MbxDeleteUserMsgs({{head2->MsgId, head2->Source}}, "", 9);  // no name: the inbox is not touched
    EXPECT_EQ(MbxCountUserMsgs(9, "\\anna\\INBOX"), 2u);
    EXPECT_EQ(MbxCountUserMsgs(9, ""), 1u);
}

}  // namespace
