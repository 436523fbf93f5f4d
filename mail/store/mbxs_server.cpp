// Start and stop of the mailbox store module.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "mail/store/mbx_store.h"
#include "platform/base/files.h"
#include "platform/base/home.h"

namespace kx::mail {

namespace {

// How long the stop waits for the servers to give back their mailboxes.
constexpr int kReleaseWaitMs = 3000;

std::atomic<QVMbxList*> g_list{nullptr};
std::atomic<TraceLog*> g_trace{nullptr};
std::string g_hostName;

// A list whose mailboxes were still referenced at the stop: deleting it would pull them from under
// their users, so it is kept (with the trace log it writes to) until the process ends.
struct RetiredStore {
    std::vector<std::unique_ptr<TraceLog>> traces;
    std::vector<std::unique_ptr<QVMbxList>> lists;  // destroyed first
};
RetiredStore& Retired() {
    static RetiredStore retired;
    return retired;
}

bool AnyReferenced(QVMbxList& list) {
    // The references are counted by the mailboxes; the list's own lock keeps the cache steady.
    bool any = false;
    list.Lock(kWaitForever);
    any = list.HasReferencedMailboxes();
    list.Unlock();
    return any;
}

}  // namespace

QVMbxList* MbxStoreList() { return g_list.load(std::memory_order_acquire); }
TraceLog* MbxStoreTrace() { return g_trace.load(std::memory_order_acquire); }
const std::string& MbxLocalHostName() { return g_hostName; }

bool MBXSServerInit() {
    auto trace = std::make_unique<TraceLog>(kTraceConfigPath, TraceMailStore);
    TraceLog* t = trace.get();
    g_trace.store(trace.release(), std::memory_order_release);
    t->Write(1, "MBXSServerInit: ----------------------------------------------------------------");
    t->Write(1, "MBXSServerInit: Initializing TCP/IP.");
    // The socket library needs no start on this system.
    char host[257] = {};
    if (::gethostname(host, 256) != 0) {
        t->Write(1, "MBXSServerInit: Error retrieving host name.");
        return false;
    }
    g_hostName = host;
    t->Write(1, "MBXSServerInit: Host name <%s>.", host);
    std::string home = HomeDir();
    std::string root = ResolvePathCaseInsensitive(home, "MailBox");
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 && ::mkdir(root.c_str(), 0700) == 0) FsyncDir(home);
    t->Write(1, "MBXSServerInit: initializing mailboxes.");
    auto list = std::make_unique<QVMbxList>(root, t);
    if (!list->IsValid()) return false;
    g_list.store(list.release(), std::memory_order_release);
    return true;
}

bool MBXSServerTerminate() {
    TraceLog* t = g_trace.load(std::memory_order_acquire);
    if (t) t->Write(1, "MBXSServerInit: closing mailboxes.");
    bool retired = false;
    if (QVMbxList* list = g_list.exchange(nullptr, std::memory_order_acq_rel)) {
        std::unique_ptr<QVMbxList> owned(list);
        for (int waited = 0; waited < kReleaseWaitMs && AnyReferenced(*list); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (AnyReferenced(*list)) {
            if (t) t->Write(1, "MBXSServerTerminate: mailboxes still in use, store kept until exit.");
            Retired().lists.push_back(std::move(owned));
            retired = true;
        }
    }
    if (t) {
        t->Write(1, "MBXSServerTerminate: Closing TCP/IP.");
        t->Write(1, "MBXSServerTerminate: closing trace manager.");
    }
    if (TraceLog* old = g_trace.exchange(nullptr, std::memory_order_acq_rel)) {
        std::unique_ptr<TraceLog> owned(old);
        if (retired) Retired().traces.push_back(std::move(owned));
    }
    g_hostName.clear();
    return true;
}

}  // namespace kx::mail
