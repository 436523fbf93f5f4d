// The stand-in fax engine: no fax modem, so it stays disabled; fax.db load and save work on whole records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/core/engine_doc.h"
#include "engine/core/engine_messages.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/home.h"
#include "platform/msg/messages.h"

namespace kx {
namespace {

// A new queued record through the main window, as the fax library asks for one; directly when there is
// no window (start-up before the frame, tests).
fax_client_info* RequestNewRecord(EngineDoc* doc) {
    // With a window, the record is created on the window's thread. SendMessage returns only after
    // the handler has stored the new record's pointer through wParam.
    HWND main = doc->MainWindow.load();
    if (!main) return doc->NewFaxJob();
    fax_client_info* job = nullptr;
    SendMessage(main, RegisterWindowMessage(kFaxMsgNewClientInfo), reinterpret_cast<WPARAM>(&job), 0);
    // If the handler left the pointer null, LoadFaxDataBase stops loading.
    return job;
}

class BuiltinFaxEngine final : public FaxServerEngine {
public:
    BuiltinFaxEngine(EngineDoc* doc, bool enabled) : doc_(doc), folder_(HomePath("FAXsrv")) {
        // The enabled flag is written into the settings, so IsEnabled reports it from there.
        doc_->Settings.FaxEnabled = enabled ? 1 : 0;
        if (!enabled) return;
        mkdir(folder_.c_str(), 0755);
        LoadFaxDataBase(doc_, DbPath());
        // Only a load sets loaded_, and the destructor saves only when it is set.
        loaded_ = true;
    }

    ~BuiltinFaxEngine() override {
        // A queue that was never loaded must not replace the file on disk.
        if (loaded_) SaveFaxDataBase(1);
    }

    int IsEnabled() override { return doc_->Settings.FaxEnabled != 0; }
    // Without a modem, these answers are fixed: nothing is connected, receiving is idle, no other
    // program holds the port, and a disconnect always succeeds.
    int IsConnectedFaxModem() override { return 0; }
    int IsFaxReceivingIdle() override { return 1; }
    int ExternalConnectionIsActive(const char*) override { return 0; }
    int TryConnectFaxModem() override { return 0; }
    int TryDisconnectFaxModem() override { return 1; }
    void SaveFaxDataBase(int free) override { kx::SaveFaxDataBase(doc_, DbPath(), free); }

    int WriteFileToDisk(const char* data, int length, fax_client_info* job, int first) override {
        if (!job || length < 0) return 0;
        // The first chunk truncates the document and resets bytesReceived. Later chunks append
        // after the current end and add their length only when the whole write succeeded.
        int flags = O_RDWR | O_CREAT | O_CLOEXEC | (first ? O_TRUNC : 0);
        int fd = open(std::string(FaxField(job->documentPath)).c_str(), flags, 0644);
        if (fd < 0) return 0;
        if (first) job->bytesReceived = 0;
        bool ok = lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, std::string_view(data, static_cast<size_t>(length)));
        close(fd);
        if (ok) job->bytesReceived += length;
        return ok ? 1 : 0;
    }

    void FillTime(char* text) override {
        SYSTEMTIME t = GetLocalTime();
        // At most sizeof submitTime bytes are written. Example: 9:07:03 fills the time part as
        // "09:07:03" after "dd/mm/yyyy, ".
        std::snprintf(text, sizeof(fax_client_info::submitTime), "%02d/%02d/%04d, %02d:%02d:%02d", t.wDay, t.wMonth,
                      t.wYear, t.wHour, t.wMinute, t.wSecond);
    }

    void InitFaxNumberAttempt(fax_client_info* job) override {
        if (!job) return;
        // Recipients are taken in order up to the first one with an empty number. Each gets the
        // configured Attempt count.
        for (int i = 0; i < kFaxMaxRecipients && job->recipients[i].number[0]; ++i)
            job->attemptsLeft[i] = doc_->Settings.Attempt;
    }

    std::string WorkingFolder() const override { return folder_; }

private:
    std::string DbPath() const { return folder_ + "/fax.db"; }

    EngineDoc* doc_;
    std::string folder_;
    bool loaded_ = false;
};

}  // namespace

std::unique_ptr<FaxServerEngine> CreateBuiltinFaxEngine(EngineDoc* doc, bool enabled) {
    return std::make_unique<BuiltinFaxEngine>(doc, enabled);
}

int LoadFaxDataBase(EngineDoc* doc, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int count = 0;
    // The queue lock is held for the whole load, so no record is added elsewhere in between.
    std::lock_guard<CriticalSection> g(doc->FaxQueueLock);
    for (;;) {
        fax_client_info record;
        size_t got = 0;
        // read may return fewer bytes than asked for, so the loop keeps reading until the record
        // is full. It retries on EINTR and stops at end of file or on an error.
        while (got < sizeof record) {
            ssize_t r = read(fd, reinterpret_cast<char*>(&record) + got, sizeof record - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        // A partial record at the end is dropped.
        if (got != sizeof record) break;
        fax_client_info* job = RequestNewRecord(doc);
        if (!job) break;
        std::memcpy(job, &record, sizeof record);
        // The record bytes come straight from disk, so the text fields are terminated again before
        // use.
        TerminateFaxTextFields(*job);
        ++count;
    }
    close(fd);
    return count;
}

int SaveFaxDataBase(EngineDoc* doc, const std::string& path, int free) {
    std::lock_guard<CriticalSection> g(doc->FaxQueueLock);
    std::string bytes;
    // Records are written back to back in queue order, matching the layout LoadFaxDataBase reads.
    bytes.reserve(doc->FaxQueue.size() * sizeof(fax_client_info));
    for (const fax_client_info* job : doc->FaxQueue)
        bytes.append(reinterpret_cast<const char*>(job), sizeof(fax_client_info));
    bool ok = AtomicReplaceFile(path, bytes);
    if (free) {
        // The loop runs over a copy of the queue, so it never walks the container that
        // DeleteFaxJob works on.
        std::vector<fax_client_info*> jobs(doc->FaxQueue.begin(), doc->FaxQueue.end());
        for (fax_client_info* job : jobs) doc->DeleteFaxJob(job);
    }
    // The result reports only the file write. The records are freed even when the write failed.
    return ok ? 1 : 0;
}

}  // namespace kx
