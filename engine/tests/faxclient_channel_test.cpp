// The fax-client channel: the information reply with the address book, and job uploads however they are
// cut into chunks, queued once with the server's fields, their document inside the fax folder only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/fax_engine.h"
#include "engine/dispatch/relay_flags.h"
#include "engine/faxclient/fax_channel.h"
#include "engine/faxclient/fax_document_name.h"
#include "engine/faxclient/fax_info_reply.h"
#include "engine/tests/support/temp_home.h"
#include "platform/base/record.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempHome;
using test::WriteFile;

// Declared ahead because FakeEngine keeps a host pointer, and its FillTime, defined after
// FakeHost, probes the host's lock.
class FakeHost;

// The fax engine's document writing as the fax library does it; the time and attempts are marked.
class FakeEngine final : public FaxServerEngine {
public:
    explicit FakeEngine(std::string folder) : folder_(std::move(folder)) {}
    int IsEnabled() override { return enabled; }
    int IsConnectedFaxModem() override { return 0; }
    int IsFaxReceivingIdle() override { return 1; }
    int ExternalConnectionIsActive(const char*) override { return 0; }
    int TryConnectFaxModem() override { return 0; }
    int TryDisconnectFaxModem() override { return 1; }
    void SaveFaxDataBase(int) override { ++saves; }
    // Opens the job's documentPath, truncating the file and zeroing bytesReceived on the first
    // piece, then appends and adds the bytes written, so bytesReceived tracks the file length. A
    // failed open returns 0 and counts nothing; writes shows how many pieces reached disk.
    int WriteFileToDisk(const char* data, int length, fax_client_info* job, int first) override {
        int fd = open(job->documentPath, O_RDWR | O_CREAT | (first ? O_TRUNC : 0), 0644);
        if (fd < 0) return 0;
        if (first) job->bytesReceived = 0;
        lseek(fd, 0, SEEK_END);
        ssize_t n = write(fd, data, static_cast<size_t>(length));
        close(fd);
        job->bytesReceived += static_cast<int32_t>(n);
        ++writes;
        return 1;
    }
    void FillTime(char* text) override;
    void InitFaxNumberAttempt(fax_client_info* job) override {
        // Gives 3 attempts to each recipient up to the first empty number, so with two numbers
        // attemptsLeft[2] stays 0.
        for (int i = 0; i < kFaxMaxRecipients && job->recipients[i].number[0]; ++i) job->attemptsLeft[i] = 3;
    }
    std::string WorkingFolder() const override { return folder_; }

    FakeHost* host = nullptr;
    int enabled = 1;
    int saves = 0;
    int writes = 0;
    // Set by FillTime: true when another thread could not take the queue lock while the time was
    // filled.
    bool timeFilledUnderLock = false;

private:
    std::string folder_;
};

class FakeHost final : public FaxChannelHost {
public:
    explicit FakeHost(FakeEngine* engine) : engine_(engine) {
        SetFieldText(settings.CoverPageList, "CoverPage1 Urgent ");
        SetFieldText(settings.CoverName, "CoverPage1");
    }
    const EngineSettings& Settings() override { return settings; }
    bool SendToClient(const void* data, size_t size) override {
        // failSendAfter caps the total bytes ever sent: a send that would push sent past it fails
        // whole and appends nothing, and -1 means no cap. With 100, the 776-byte reply already
        // fails.
        if (failSendAfter >= 0 && sent.size() + size > static_cast<size_t>(failSendAfter)) return false;
        sent.append(static_cast<const char*>(data), size);
        return true;
    }
    void Note(std::string_view text) override { notes.emplace_back(text); }
    std::string SenderName() override { return senderName; }
    std::string SenderMailAddress() override { return senderMail; }
    FaxServerEngine* FaxEngine() override { return engine_; }
    CriticalSection& FaxQueueLock() override { return lock; }
    // With refuseRecord set, no record is handed out; otherwise each record is owned by queue and
    // keeps its address in the list.
    fax_client_info* NewQueuedRecord() override {
        if (refuseRecord) return nullptr;
        queue.push_back(std::make_unique<fax_client_info>());
        return queue.back().get();
    }

    EngineSettings settings{};
    std::string sent;
    long failSendAfter = -1;
    std::vector<std::string> notes;
    std::string senderName = "anna";
    std::string senderMail;
    CriticalSection lock;
    bool refuseRecord = false;
    std::list<std::unique_ptr<fax_client_info>> queue;

private:
    FakeEngine* engine_;
};

void FakeEngine::FillTime(char* text) {
    // Another thread must find the queue lock taken while the time is written.
    std::atomic<bool> free{false};
    // The probe must run on another thread: the calling thread is the one expected to hold the
    // lock, so only an outside TryLock shows whether it is taken. A successful TryLock is undone
    // at once.
    std::thread probe([&] {
        if (host->lock.TryLock()) {
            free = true;
            host->lock.Unlock();
        }
    });
    probe.join();
    timeFilledUnderLock = !free;
    std::strcpy(text, "01/02/2003, 04:05:06");
}

// Builds a client record with two recipient numbers and a declared documentSize; the stream tests
// append exactly size document bytes unless they test a short or long upload.
fax_client_info ClientRecord(const std::string& path, int32_t size) {
    fax_client_info job{};
    SetFaxField(job.recipientText, "Ann at ACME");
    SetFaxField(job.recipients[0].name, "Ann");
    SetFaxField(job.recipients[0].number, "5550100");
    SetFaxField(job.recipients[1].number, "5550111");
    SetFaxField(job.documentPath, path);
    SetFaxField(job.subject, "Quarterly figures");
    job.priority = 1;
    job.pageCount = 2;
    job.documentSize = size;
    job.bytesReceived = 0x7777;  // whatever the client sends here is not trusted
    return job;
}

// The record's raw bytes, as a client places them right after the one-byte request type.
std::string RecordBytes(const fax_client_info& job) {
    return std::string(reinterpret_cast<const char*>(&job), sizeof job);
}

std::string Document(size_t n) {
    std::string d(n, '\0');
    // Produces a fixed, position-dependent byte pattern that also contains zero bytes, so a
    // reordered, repeated or dropped piece changes the file. Bytes 0, 1 and 2 are 7, 138 and 18.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>((i * 131 + 7) % 251);
    return d;
}

class FaxChannelTest : public ::testing::Test {
protected:
    // The fax folder is FAXsrv under the temporary home. The address book path points at a file
    // that tests create only when they need it.
    FaxChannelTest() : folder(home.Path("FAXsrv")), engine(folder), host(&engine) {
        engine.host = &host;
        SetFieldText(host.settings.AddressBookPath, home.Path("KestrixWAB.wab"));
    }
    // Feeds the stream to a fresh channel cut at the given sizes (the last piece takes the rest).
    uint32_t Upload(const std::string& stream, std::vector<size_t> cuts, FaxClientChannel& ch) {
        uint32_t flags = 0;
        size_t at = 0;
        for (size_t i = 0; at < stream.size(); ++i) {
            // Cuts past the list take all that is left, and a cut larger than what remains is
            // shortened to it. For example, a 10-byte stream cut {3} goes as pieces of 3 and 7.
            size_t n = i < cuts.size() ? std::min(cuts[i], stream.size() - at) : stream.size() - at;
            // Flags from all pieces are ORed, so an RF_NO_RELAY from any piece shows in the
            // result.
            flags |= ch.OnChunk(std::string_view(stream).substr(at, n), host);
            at += n;
        }
        return flags;
    }
    TempHome home;
    std::string folder;
    FakeEngine engine;
    FakeHost host;
};

TEST(FaxInfoReply, Layout) {
    // The reply is 776 bytes: a 518-byte cover list field holding at most 517 characters and a
    // NUL, a 254-byte cover name from offset 518, and a little-endian 32-bit size at 772. 518 +
    // 254 + 4 = 776.
    FaxInfoReply r = BuildFaxInfoReply(std::string(600, 'c'), "Cover", 0x01020304);
    ASSERT_EQ(r.size(), 776u);
    EXPECT_EQ(FieldText(r.data(), 518), std::string(517, 'c'));
    EXPECT_EQ(r[517], 0);
    EXPECT_EQ(FieldText(r.data() + 518, 254), "Cover");
    EXPECT_EQ(r[772], 4);
    EXPECT_EQ(r[775], 1);
}

TEST_F(FaxChannelTest, InfoRequestGetsTheReplyAndTheAddressBook) {
    std::string book = "BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n" + Document(9000);
    WriteFile(home.Path("KestrixWAB.wab"), book);
    FaxClientChannel ch;
    // A lead byte of 1 is an information request: the 776-byte reply goes out with the address
    // book's size at 772, followed by the book itself.
    EXPECT_EQ(ch.OnChunk(std::string(1, '\x01'), host), RF_CONSUMED);
    ASSERT_EQ(host.sent.size(), 776 + book.size());
    EXPECT_EQ(FieldText(host.sent.data(), 518), "CoverPage1 Urgent ");
    EXPECT_EQ(FieldText(host.sent.data() + 518, 254), "CoverPage1");
    EXPECT_EQ(GetU32LE(host.sent.data(), 772), book.size());
    EXPECT_EQ(host.sent.substr(776), book);
    EXPECT_EQ(ch.FaxInfoSent, 1);
    EXPECT_TRUE(host.notes.empty());
    // Later chunks of an information request are ignored.
    EXPECT_EQ(ch.OnChunk("more", host), RF_CONSUMED);
    EXPECT_EQ(host.sent.size(), 776 + book.size());
}

TEST_F(FaxChannelTest, InfoRequestWithoutAddressBook) {
    FaxClientChannel ch;
    EXPECT_EQ(ch.OnChunk("\x01", host), RF_CONSUMED) << "the connection stays open";
    ASSERT_EQ(host.sent.size(), 776u);
    // A missing book is announced as size 0 and noted, yet the request still returns only
    // RF_CONSUMED.
    EXPECT_EQ(GetU32LE(host.sent.data(), 772), 0u);
    EXPECT_EQ(host.notes, std::vector<std::string>{"WAB file not found"});
}

TEST_F(FaxChannelTest, FailedInfoTransfersCloseTheConnection) {
    WriteFile(home.Path("KestrixWAB.wab"), Document(10000));
    struct Case {
        long failAfter;
        const char* note;
    };
    // With a 100-byte budget the reply itself fails; with 5000, the reply gets through but the
    // 10000-byte book cannot all follow. Either failure adds RF_NO_RELAY, which closes the
    // connection.
    for (Case c : {Case{100, "Send FAX server info failed"}, Case{5000, "WAB file not sent"}}) {
        host.sent.clear();
        host.notes.clear();
        host.failSendAfter = c.failAfter;
        FaxClientChannel ch;
        EXPECT_EQ(ch.OnChunk("\x01", host), RF_CONSUMED | RF_NO_RELAY);
        EXPECT_EQ(host.notes.back(), c.note);
    }
}

TEST_F(FaxChannelTest, UploadIsQueuedOnceTheWholeDocumentIsIn) {
    std::string doc = Document(200 * 1024);
    fax_client_info sent = ClientRecord("C:\\Documents\\Faxes\\q3.tif", static_cast<int32_t>(doc.size()));
    // An upload stream is the lead byte 2, then the raw record, then the document.
    std::string stream = "\x02" + RecordBytes(sent) + doc;
    // Cut in many ways: the record whole in the first chunk, split anywhere, one byte at a time.
    std::vector<std::vector<size_t>> cuttings = {
        {1 + 3524 + 100, 4096},
        {1},
        {1, 1, 1, 3000, 500, 30, 4096, 7},
        {2000, 2000, 100},
        std::vector<size_t>(4000, 1),
    };
    for (const auto& cuts : cuttings) {
        host.queue.clear();
        host.notes.clear();
        // The folder is removed between runs so each upload stores q3.tif under its own name
        // rather than a numbered copy.
        fs::remove_all(folder);
        {
            FaxClientChannel ch;
            EXPECT_EQ(Upload(stream, cuts, ch), RF_CONSUMED);
            // The channel's scope ends here; the queued document must outlive it, unlike an
            // unfinished upload's file.
            EXPECT_TRUE(ch.Queued());
        }
        ASSERT_EQ(host.queue.size(), 1u);
        const fax_client_info& q = *host.queue.front();
        std::string path = folder + "/q3.tif";
        EXPECT_EQ(FaxField(q.documentPath), path);
        EXPECT_EQ(ReadFile(path), doc) << "the document stays after the connection";
        EXPECT_EQ(q.bytesReceived, static_cast<int32_t>(doc.size()));
        EXPECT_EQ(FaxField(q.senderName), "anna");
        EXPECT_EQ(FaxField(q.senderAddress), "anna@Tavlin-Share_FaxClient");
        // submitTime comes from the engine's FillTime, not from the client's record.
        EXPECT_EQ(FaxField(q.submitTime), "01/02/2003, 04:05:06");
        EXPECT_EQ(q.attemptsLeft[0], 3);
        EXPECT_EQ(q.attemptsLeft[1], 3);
        EXPECT_EQ(q.attemptsLeft[2], 0);
        // Everything else is the client's record byte for byte.
        fax_client_info expect = sent;
        SetFaxField(expect.documentPath, path);
        SetFaxField(expect.senderName, "anna");
        SetFaxField(expect.senderAddress, "anna@Tavlin-Share_FaxClient");
        std::strcpy(expect.submitTime, "01/02/2003, 04:05:06");
        expect.attemptsLeft[0] = expect.attemptsLeft[1] = 3;
        expect.bytesReceived = static_cast<int32_t>(doc.size());
        // Apart from the fields the server set above, every byte must equal the client's record.
        EXPECT_EQ(RecordBytes(q), RecordBytes(expect));
        EXPECT_EQ(host.notes, (std::vector<std::string>{"Send FAX started", "Send FAX completed"}));
    }
    // FillTime ran while the queue lock was held, and SaveFaxDataBase was called at least once.
    EXPECT_TRUE(engine.timeFilledUnderLock);
    EXPECT_GE(engine.saves, 1);
}

TEST_F(FaxChannelTest, MoreThanAnnouncedQueuesOnceAndWritesNoMore) {
    fax_client_info sent = ClientRecord("a.tif", 10);
    FaxClientChannel ch;
    // A lead byte of 5 also starts an upload. This chunk carries no document bytes, and the job is
    // queued only once data arrives.
    ch.OnChunk("\x05" + RecordBytes(sent), host);
    EXPECT_FALSE(ch.Queued()) << "a record without document bytes is not queued";
    // The first 25-byte piece is written whole even though only 10 bytes were announced; reaching
    // the announced size queues the job, and the second piece writes nothing more.
    ch.OnChunk(Document(25), host);
    ch.OnChunk(Document(25), host);
    ASSERT_EQ(host.queue.size(), 1u);
    EXPECT_EQ(ReadFile(folder + "/a.tif").size(), 25u);
    EXPECT_EQ(engine.writes, 1);
}

TEST_F(FaxChannelTest, SenderAddressRules) {
    struct Case {
        const char* name;
        const char* mail;
        const char* expect;
    };
    // The sender's mail address is used when it is known. Otherwise the name, or UnknownFaxUser
    // when the name is empty, goes before a fixed client domain. The client's own sender fields
    // are replaced in each case.
    for (Case c : {Case{"anna", "anna@office.test", "anna@office.test"}, Case{"", "", "UnknownFaxUser@Tavlin-Share_FaxClient"},
                   Case{"bob", "", "bob@Tavlin-Share_FaxClient"}}) {
        host.queue.clear();
        host.senderName = c.name;
        host.senderMail = c.mail;
        fax_client_info sent = ClientRecord("x\\doc.txt", 3);
        SetFaxField(sent.senderName, "forged");
        SetFaxField(sent.senderAddress, "forged@elsewhere");
        FaxClientChannel ch;
        ch.OnChunk("\x02" + RecordBytes(sent) + "abc", host);
        ASSERT_EQ(host.queue.size(), 1u);
        EXPECT_EQ(FaxField(host.queue.front()->senderName), c.name);
        EXPECT_EQ(FaxField(host.queue.front()->senderAddress), c.expect);
        fs::remove_all(folder);
    }
}

TEST_F(FaxChannelTest, UnterminatedFieldsEndInsideTheirField) {
    fax_client_info sent = ClientRecord("doc.tif", 4);
    // Each text field is filled to its full size with no terminator. The queued copy must end one
    // byte short of each field, and submitTime, which the server overwrites, must still end with a
    // NUL.
    std::memset(sent.recipientText, 'R', sizeof sent.recipientText);
    std::memset(sent.recipients[0].number, '5', sizeof sent.recipients[0].number);
    std::memset(sent.subject, 'S', sizeof sent.subject);
    std::memset(sent.coverName, 'C', sizeof sent.coverName);
    std::memset(sent.submitTime, 'T', sizeof sent.submitTime);
    FaxClientChannel ch;
    ch.OnChunk("\x02" + RecordBytes(sent) + "data", host);
    ASSERT_EQ(host.queue.size(), 1u);
    const fax_client_info& q = *host.queue.front();
    EXPECT_EQ(FaxField(q.recipientText).size(), sizeof q.recipientText - 1);
    EXPECT_EQ(FaxField(q.recipients[0].number).size(), sizeof q.recipients[0].number - 1);
    EXPECT_EQ(FaxField(q.subject).size(), sizeof q.subject - 1);
    EXPECT_EQ(FaxField(q.coverName).size(), sizeof q.coverName - 1);
    EXPECT_EQ(q.submitTime[sizeof q.submitTime - 1], 0);
}

TEST_F(FaxChannelTest, DocumentNamesStayInsideTheFaxFolder) {
    struct Case {
        std::string clientPath;
        const char* stored;  // null: refused
    };
    std::vector<Case> cases = {
        {"C:\\docs\\deep\\letter.tif", "letter.tif"},
        {"../../../../tmp/evil.tif", "evil.tif"},
        {"x\\..\\..\\etc\\passwd", "passwd"},
        {"/etc/cron.d/job", "job"},
        {"..\\", nullptr},
        {"docs/..", nullptr},
        {"", nullptr},
        {".", nullptr},
        {std::string("bad\x01name.tif"), nullptr},
        {"a/b\\c/d.tif", "d.tif"},
    };
    for (const Case& c : cases) {
        host.queue.clear();
        host.notes.clear();
        fs::remove_all(folder);
        fax_client_info sent = ClientRecord(c.clientPath, 4);
        FaxClientChannel ch;
        uint32_t flags = ch.OnChunk("\x02" + RecordBytes(sent) + "data", host);
        if (!c.stored) {
            EXPECT_EQ(flags, RF_CONSUMED | RF_NO_RELAY) << c.clientPath;
            EXPECT_TRUE(host.queue.empty()) << c.clientPath;
            EXPECT_EQ(host.notes, std::vector<std::string>{"Send FAX refused: the document has no usable file name"});
            // After a refusal, later chunks are also swallowed with RF_NO_RELAY, and nothing
            // reaches the fax folder.
            EXPECT_EQ(ch.OnChunk("more", host), RF_CONSUMED | RF_NO_RELAY);
            EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << c.clientPath;
            continue;
        }
        ASSERT_EQ(host.queue.size(), 1u) << c.clientPath;
        EXPECT_EQ(FaxField(host.queue.front()->documentPath), folder + "/" + c.stored);
        std::vector<std::string> files;
        for (auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
        EXPECT_EQ(files, std::vector<std::string>{c.stored});
    }
    // Nothing was written beside the home's fax folder.
    for (auto& e : fs::directory_iterator(home.Dir())) EXPECT_EQ(e.path().filename(), "FAXsrv");
}

TEST_F(FaxChannelTest, SameNameTwiceGetsASecondFile) {
    fs::create_directories(folder);
    WriteFile(folder + "/fax.tif", "queued earlier");
    fax_client_info sent = ClientRecord("fax.tif", 3);
    FaxClientChannel ch;
    ch.OnChunk("\x02" + RecordBytes(sent) + "new", host);
    ASSERT_EQ(host.queue.size(), 1u);
    // The existing fax.tif is left alone, and the new upload gets the _1 suffix before the
    // extension.
    EXPECT_EQ(FaxField(host.queue.front()->documentPath), folder + "/fax_1.tif");
    EXPECT_EQ(ReadFile(folder + "/fax.tif"), "queued earlier");
    EXPECT_EQ(ReadFile(folder + "/fax_1.tif"), "new");
}

TEST_F(FaxChannelTest, UnfinishedUploadLeavesNothing) {
    std::string stream = "\x02" + RecordBytes(ClientRecord("part.tif", 1000)) + Document(300);
    {
        FaxClientChannel ch;
        // Only 300 of the 1000 announced bytes arrive, so the job is not queued; the partial file
        // exists while the channel lives.
        Upload(stream, {1000, 1000, 1000}, ch);
        EXPECT_FALSE(ch.Queued());
        EXPECT_TRUE(fs::exists(folder + "/part.tif"));
    }
    // Destroying an unfinished channel removes its partial document.
    EXPECT_FALSE(fs::exists(folder + "/part.tif"));
    EXPECT_TRUE(host.queue.empty());
    // A short record is no record.
    FaxClientChannel shortOne;
    // The 3000 bytes after the lead byte are fewer than a record, so no job is taken and only the
    // start is noted.
    EXPECT_EQ(shortOne.OnChunk("\x02" + std::string(3000, 'x'), host), RF_CONSUMED);
    EXPECT_EQ(shortOne.FaxJobReceived, 0);
    EXPECT_EQ(host.notes, std::vector<std::string>{"Send FAX started"});
}

TEST_F(FaxChannelTest, QueueThatGivesNoRecord) {
    host.refuseRecord = true;
    FaxClientChannel ch;
    ch.OnChunk("\x02" + RecordBytes(ClientRecord("lost.tif", 2)) + "ab", host);
    EXPECT_TRUE(host.queue.empty());
    // When the queue gives no record, the written document is removed and the queue is not saved.
    EXPECT_FALSE(fs::exists(folder + "/lost.tif"));
    EXPECT_EQ(host.notes.back(), "Send FAX failed: the fax queue did not take the job");
    EXPECT_EQ(engine.saves, 0);
}

TEST_F(FaxChannelTest, DisabledEngineQueuesButLeavesTheQueueFileAlone) {
    engine.enabled = 0;
    FaxClientChannel ch;
    ch.OnChunk("\x02" + RecordBytes(ClientRecord("d.tif", 2)) + "ab", host);
    EXPECT_EQ(host.queue.size(), 1u);
    // A disabled engine still gets the job queued, but SaveFaxDataBase is not called.
    EXPECT_EQ(engine.saves, 0);
}

TEST(FaxDocumentName, BaseNames) {
    EXPECT_EQ(FaxDocumentBaseName("C:\\a\\b.tif"), std::optional<std::string>("b.tif"));
    // Leading dots are kept, so ...tif is a usable name. A trailing backslash, a .. component and
    // the byte 0x7F are refused.
    EXPECT_EQ(FaxDocumentBaseName("...tif"), std::optional<std::string>("...tif"));
    EXPECT_EQ(FaxDocumentBaseName("a\\"), std::nullopt);
    EXPECT_EQ(FaxDocumentBaseName("a/.."), std::nullopt);
    EXPECT_EQ(FaxDocumentBaseName(std::string("a\x7F")), std::nullopt);
}

TEST(FaxDocumentName, ReservationRespectsTheFieldSize) {
    TempHome home;
    std::string folder = home.Dir();
    std::string name(300, 'n');
    // With a 254-byte limit, a path ending in a 300-character name cannot fit, so nothing is
    // reserved.
    EXPECT_EQ(ReserveFaxDocument(folder, name, 254), std::nullopt);
    auto p = ReserveFaxDocument(folder, ".hidden", 254);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, folder + "/.hidden");
    p = ReserveFaxDocument(folder, ".hidden", 254);
    ASSERT_TRUE(p);
    // For a name that starts with a dot and has no other dot, the suffix goes at the end, giving
    // .hidden_1.
    EXPECT_EQ(*p, folder + "/.hidden_1");
    // A link planted under the name is never followed.
    ASSERT_EQ(symlink("/tmp/kestrix-nowhere", (folder + "/link.tif").c_str()), 0);
    p = ReserveFaxDocument(folder, "link.tif", 254);
    ASSERT_TRUE(p);
    // A symlink counts as a taken name even though its target does not exist, so the reservation
    // moves to link_1.tif.
    EXPECT_EQ(*p, folder + "/link_1.tif");
}

}  // namespace
}  // namespace kx
