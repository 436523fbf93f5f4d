#include "engine/faxclient/fax_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "engine/core/fax_engine.h"
#include "engine/dispatch/relay_flags.h"
#include "engine/faxclient/fax_document_name.h"
#include "engine/faxclient/fax_info_reply.h"
#include "platform/base/files.h"
#include "platform/base/record.h"

namespace kx {

namespace {

constexpr size_t kBookChunk = 4096;

// An open file, closed on every path.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string FormatFaxNote(std::string_view client, int port, std::string_view sign, std::string_view note) {
    std::string s = "Fax,";
    s.append(client).append(",").append(std::to_string(port)).append(",").append(sign);
    s.append(",Tavlin-Share,").append(note);
    return s;
}

FaxClientChannel::~FaxClientChannel() {
    if (!reservedPath_.empty() && !queued_) unlink(reservedPath_.c_str());
}

uint32_t FaxClientChannel::OnChunk(std::string_view chunk, FaxChannelHost& host) {
    if (chunk.empty()) return RF_CONSUMED;
    FaxUploadReader::Step step = reader_.Feed(chunk);
    FaxChunks = reader_.Chunks();
    FaxCommand = reader_.Command();
    if (step.infoRequest) return SendInfo(host);
    if (refused_) return RF_CONSUMED | RF_NO_RELAY;
    if (step.recordComplete) {
        std::memcpy(&FaxJob, &reader_.Record(), sizeof FaxJob);
        FaxJobReceived = 1;
        uint32_t flags = PrepareJob(host);
        if (flags & RF_NO_RELAY) return flags;
    }
    if (!step.document.empty() && FaxJobReceived && !queued_) WriteDocument(step.document, host);
    return RF_CONSUMED;
}

uint32_t FaxClientChannel::SendInfo(FaxChannelHost& host) {
    const EngineSettings& s = host.Settings();
    std::string bookPath(FieldText(s.AddressBookPath));
    FileHandle book;
    uint64_t bookSize = 0;
    struct stat st {};
    if (!bookPath.empty()) book.fd = open(bookPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (book.fd >= 0 && fstat(book.fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bookSize = static_cast<uint64_t>(st.st_size);
    } else {
        if (book.fd >= 0) close(book.fd);
        book.fd = -1;
        host.Note(kFaxNoteBookMissing);
    }
    FaxInfoReply reply = BuildFaxInfoReply(FieldText(s.CoverPageList), FieldText(s.CoverName),
                                           static_cast<uint32_t>(bookSize));
    bool sent = host.SendToClient(reply.data(), reply.size());
    ++FaxInfoSent;
    if (!sent) {
        host.Note(kFaxNoteInfoFailed);
        return RF_CONSUMED | RF_NO_RELAY;
    }
    if (bookSize > UINT32_MAX) {
        host.Note(kFaxNoteBookNotSent);
        return RF_CONSUMED | RF_NO_RELAY;
    }
    if (bookSize == 0) return RF_CONSUMED;

    uint64_t total = 0;
    char buf[kBookChunk];
    for (;;) {
        ssize_t n = read(book.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Never more than announced, even when the file grew meanwhile.
        size_t take = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), bookSize - total));
        if (take == 0 || !host.SendToClient(buf, take)) break;
        total += take;
        if (total == bookSize) break;
    }
    if (total != bookSize) {
        host.Note(kFaxNoteBookNotSent);
        return RF_CONSUMED | RF_NO_RELAY;
    }
    return RF_CONSUMED;
}

uint32_t FaxClientChannel::PrepareJob(FaxChannelHost& host) {
    // What the client sent is taken as sent, but every text ends inside its field.
    TerminateFaxTextFields(FaxJob);
    FaxServerEngine* engine = host.FaxEngine();
    std::optional<std::string> name = FaxDocumentBaseName(FaxField(FaxJob.documentPath));
    if (!name) {
        refused_ = true;
        host.Note(kFaxNoteBadName);
        return RF_CONSUMED | RF_NO_RELAY;
    }
    std::optional<std::string> path;
    if (engine) {
        std::string folder = engine->WorkingFolder();
        if (CreateDirectories(folder)) path = ReserveFaxDocument(folder, *name, sizeof FaxJob.documentPath - 1);
    }
    if (!path) {
        refused_ = true;
        host.Note(kFaxNoteNoFolder);
        return RF_CONSUMED | RF_NO_RELAY;
    }
    reservedPath_ = *path;
    SetFaxField(FaxJob.documentPath, *path);
    SetFaxField(FaxJob.senderName, host.SenderName());
    SetFaxField(FaxJob.senderAddress, host.SenderMailAddress());
    // The counter counts what this server wrote, whatever the client put there.
    FaxJob.bytesReceived = 0;
    host.Note(kFaxNoteStarted);
    return RF_CONSUMED;
}

void FaxClientChannel::WriteDocument(std::string_view bytes, FaxChannelHost& host) {
    FaxServerEngine* engine = host.FaxEngine();
    if (!engine) return;
    engine->WriteFileToDisk(bytes.data(), static_cast<int>(bytes.size()), &FaxJob, FaxFirstWrite);
    ++FaxWrites;
    FaxFirstWrite = 0;
    // The job is complete once at least the announced size is in.
    if (FaxJob.bytesReceived >= FaxJob.documentSize) QueueJob(host);
}

void FaxClientChannel::QueueJob(FaxChannelHost& host) {
    FaxServerEngine* engine = host.FaxEngine();
    queued_ = true;
    // The document is on disk before the queue (and fax.db) names it.
    FsyncFile(reservedPath_);
    FsyncDir(engine->WorkingFolder());
    fax_client_info* record = nullptr;
    {
        std::lock_guard<CriticalSection> lock(host.FaxQueueLock());
        record = host.NewQueuedRecord();
        if (record) {
            std::memcpy(record, &FaxJob, sizeof *record);
            engine->InitFaxNumberAttempt(record);
            if (record->senderAddress[0] == 0) {
                std::string_view sender = FaxField(record->senderName);
                std::string address = std::string(sender.empty() ? std::string_view(kUnknownFaxUser) : sender);
                address.append("@").append(kFaxClientMarker);
                SetFaxField(record->senderAddress, address);
            }
            // Filled before the lock goes: a sending pass may take the record the moment it is released.
            engine->FillTime(record->submitTime);
        }
    }
    if (!record) {
        // Not queued: the document would be sent by no one.
        unlink(reservedPath_.c_str());
        reservedPath_.clear();
        host.Note(kFaxNoteNotQueued);
        return;
    }
    host.Note(kFaxNoteCompleted);
    // The queue file holds the job from now on; a stand-in engine that never loaded the file leaves it alone.
    if (engine->IsEnabled()) engine->SaveFaxDataBase(0);
}

}  // namespace kx
