// Fuzz target for the fax-client channel's upload handling: the input is a stream of chunks (each led by
// a length byte) fed to one connection's channel, which reads the command, gathers the record across
// chunks, checks its fields and the document name, writes the document and queues the job.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>

#include "engine/core/fax_engine.h"
#include "engine/faxclient/fax_channel.h"
#include "platform/base/record.h"

namespace {

using namespace kx;

// Counts instead of writing, so the document costs no disk; the names still go through the folder.
class FuzzEngine final : public FaxServerEngine {
public:
    explicit FuzzEngine(std::string folder) : folder_(std::move(folder)) {}
    int IsEnabled() override { return 1; }
    int IsConnectedFaxModem() override { return 0; }
    int IsFaxReceivingIdle() override { return 1; }
    int ExternalConnectionIsActive(const char*) override { return 0; }
    int TryConnectFaxModem() override { return 0; }
    int TryDisconnectFaxModem() override { return 1; }
    void SaveFaxDataBase(int) override {}
    int WriteFileToDisk(const char*, int length, fax_client_info* job, int first) override {
        if (first) job->bytesReceived = 0;
        job->bytesReceived += length;
        return 1;
    }
    void FillTime(char* text) override { SetFieldText(text, sizeof(fax_client_info::submitTime), "01/01/2000, 00:00:00"); }
    void InitFaxNumberAttempt(fax_client_info* job) override {
        for (int i = 0; i < kFaxMaxRecipients && job->recipients[i].number[0]; ++i) job->attemptsLeft[i] = 1;
    }
    std::string WorkingFolder() const override { return folder_; }

private:
    std::string folder_;
};

class FuzzHost final : public FaxChannelHost {
public:
    explicit FuzzHost(FuzzEngine* engine) : engine_(engine) {}
    const EngineSettings& Settings() override { return settings; }
    bool SendToClient(const void*, size_t size) override { return (sent += size) < 100000; }
    void Note(std::string_view) override {}
    std::string SenderName() override { return "fuzz"; }
    std::string SenderMailAddress() override { return ""; }
    FaxServerEngine* FaxEngine() override { return engine_; }
    CriticalSection& FaxQueueLock() override { return lock; }
    fax_client_info* NewQueuedRecord() override {
        queue.push_back(std::make_unique<fax_client_info>());
        return queue.back().get();
    }

    EngineSettings settings{};
    size_t sent = 0;
    CriticalSection lock;
    std::list<std::unique_ptr<fax_client_info>> queue;

private:
    FuzzEngine* engine_;
};

// A private folder for the run, removed at exit.
struct RunFolder {
    std::string dir;
    RunFolder() {
        // In memory when possible: every queued job syncs its document.
        char shm[] = "/dev/shm/kx-faxupload-fuzz-XXXXXX";
        char tmp[] = "/tmp/kx-faxupload-fuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (!made) made = mkdtemp(tmp);
        if (!made) std::abort();
        dir = made;
    }
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& Folder() {
    static RunFolder run;
    static const std::string folder = run.dir + "/FAXsrv";
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEngine engine(Folder());
    FuzzHost host(&engine);
    {
        FaxClientChannel channel;
        size_t at = 0;
        while (at < size) {
            // A length byte, then that many bytes times 16 (a chunk may hold a whole record).
            size_t n = static_cast<size_t>(data[at++]) * 16 + 1;
            if (n > size - at) n = size - at;
            if (n == 0) break;
            channel.OnChunk(std::string_view(reinterpret_cast<const char*>(data + at), n), host);
            at += n;
        }
    }
    // The documents of queued jobs stay; clear them so the folder does not fill up.
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
