// Mail store benchmark: messages stored per second with every message synced (4 KB and 100 KB; 1 writer,
// 8 writers into 8 mailboxes, 8 writers into one mailbox), the syncs each store costs, and the time to
// list a 10,000-message mailbox. Built and run by run.sh; not part of the test suite.
//
//   mailstore_bench HOME_DIR [seconds per run] [messages in the listed mailbox]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mail/store/mbx_listing.h"
#include "mail/store/mbx_store.h"
#include "platform/base/home.h"

using namespace kx::mail;
using Clock = std::chrono::steady_clock;

// Every file and folder sync the store makes goes through these (the binary is linked with
// -Wl,--wrap=fsync,--wrap=fdatasync).
static std::atomic<uint64_t> g_fsync{0}, g_fdatasync{0};
// Under --wrap the __real_ names reach the unwrapped calls. Each wrapper bumps its counter and
// then passes the call on, so the counts include syncs from every writer thread.
extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fsync(int fd) {
    ++g_fsync;
    return __real_fsync(fd);
}
extern "C" int __wrap_fdatasync(int fd) {
    ++g_fdatasync;
    return __real_fdatasync(fd);
}

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Builds a message as CRLF lines: the four header lines, then lines of at most 78 bytes (76 'x'
// plus CRLF) until the total reaches bytes. The last line is cut to what remains but never below 3
// bytes, so the total can pass bytes by up to 2. Example: with 100 bytes left it adds a 78-byte
// line and then a 22-byte line.
std::vector<std::string> MessageLines(size_t bytes) {
    std::vector<std::string> lines = {"From: bench <bench@example.com>\r\n", "To: user <user@example.com>\r\n",
                                      "Subject: benchmark message\r\n", "\r\n"};
    size_t have = 0;
    for (auto& l : lines) have += l.size();
    while (have < bytes) {
        size_t n = std::min<size_t>(78, bytes - have);
        if (n < 3) n = 3;
        lines.push_back(std::string(n - 2, 'x') + "\r\n");
        have += n;
    }
    return lines;
}

struct StoreResult {
    uint64_t messages;
    double seconds;
    uint64_t fileSyncs, dirSyncs;
};

// Runs threads writers for the given number of seconds and returns the messages stored, the time
// taken and the syncs made during the run. Writer t opens mailbox baseId + t, or baseId when
// oneMailbox is set, and stores messages under the mailbox lock until stop is set. A writer whose
// mailbox does not open ends at once.
StoreResult RunStores(QVMbxList& list, int threads, bool oneMailbox, size_t bytes, double seconds, uint32_t baseId) {
    auto lines = MessageLines(bytes);
    std::vector<std::string> rcpts = {"<user@example.com>"};
    std::atomic<uint64_t> stored{0};
    std::atomic<bool> stop{false};
    // These are baselines of the global counters, and the differences at the end are this run's
    // syncs: fdatasync is reported as file syncs and fsync as folder syncs.
    uint64_t f0 = g_fdatasync, d0 = g_fsync;
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            QVMbx* m = list.OpenMbxById(baseId + (oneMailbox ? 0 : t), true);
            if (!m) return;
            while (!stop) {
                uint32_t id;
                m->Lock(kWaitForever);
                bool ok = m->CreateMsg(id, std::string("bench.lan"), std::string("<bench@example.com>"), &rcpts, lines,
                                       MsgFlagRecent);
                // Keep the folders from growing without end: the benchmark is about storing.
                if (ok && id % 200 == 0) m->DeleteMsgsByFlags(kAllMsgs);
                m->Unlock();
                if (ok) ++stored;
            }
            m->Release();
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : pool) th.join();
    double took = Seconds(start);
    // took is read after every writer has joined, so it includes the store each writer finishes
    // after stop is set.
    return {stored.load(), took, g_fdatasync - f0, g_fsync - d0};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOME_DIR [seconds per run] [messages in the listed mailbox]\n", argv[0]);
        return 2;
    }
    kx::SetHomeDir(argv[1]);
    double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    uint32_t listed = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 10000;
    if (!MBXSServerInit()) {
        std::fprintf(stderr, "the store did not start (is another process using %s?)\n", argv[1]);
        return 1;
    }
    QVMbxList& list = *MbxStoreList();

    std::printf("%-34s %10s %12s %14s %14s\n", "store (synced)", "messages", "messages/s", "fdatasync/msg",
                "fsync/msg");
    struct Run {
        const char* name;
        int threads;
        bool one;
        size_t bytes;
    } runs[] = {
        {"4 KB, 1 writer", 1, false, 4096},
        {"4 KB, 8 writers, 8 mailboxes", 8, false, 4096},
        {"4 KB, 8 writers, 1 mailbox", 8, true, 4096},
        {"100 KB, 1 writer", 1, false, 100 * 1024},
        {"100 KB, 8 writers, 8 mailboxes", 8, false, 100 * 1024},
        {"100 KB, 8 writers, 1 mailbox", 8, true, 100 * 1024},
    };
    // Each run starts 0x10 ids past the previous one, and no run has more than 8 writers, so runs
    // never share a mailbox. Example: the first run uses 0x100..0x107 and the second starts at
    // 0x110.
    uint32_t base = 0x100;
    for (const auto& r : runs) {
        StoreResult s = RunStores(list, r.threads, r.one, r.bytes, seconds, base);
        base += 0x10;
        // A run that stored nothing divides its sync counts by 1 instead of 0.
        double n = s.messages ? static_cast<double>(s.messages) : 1.0;
        std::printf("%-34s %10llu %12.0f %14.2f %14.2f\n", r.name, static_cast<unsigned long long>(s.messages),
                    s.messages / s.seconds, s.fileSyncs / n, s.dirSyncs / n);
        std::fflush(stdout);
    }

    std::printf("(fdatasync: the message file; fsync: the folder, and MBXINFO.DAT once before the first delete\n"
                " after new mail, here every 200 messages)\n");

    // A mailbox of `listed` 4 KB messages, then its listing from a fresh start of the store.
    const uint32_t bigId = 0x900;
    {
        // The mailbox is filled only up to listed messages, so a home that already holds some is
        // topped up rather than filled again.
        QVMbx* m = list.OpenMbxById(bigId, true);
        uint32_t have = 0;
        m->GetMsgCount(have);
        auto lines = MessageLines(4096);
        auto start = Clock::now();
        for (uint32_t i = have; i < listed; ++i) {
            uint32_t id;
            m->CreateMsg(id, std::string("bench.lan"), std::string("<bench@example.com>"), nullptr, lines,
                         MsgFlagRecent);
        }
        if (have < listed)
            std::printf("\nfilled a mailbox with %u messages in %.1f s\n", listed - have, Seconds(start));
        m->Release();
    }
    // Stopping and restarting the store makes the listing below start from a freshly started store
    // rather than from state left by the fill.
    MBXSServerTerminate();
    if (!MBXSServerInit()) return 1;
    QVMbxList& fresh = *MbxStoreList();
    std::printf("\n%-52s %10s\n", ("listing a mailbox of " + std::to_string(listed) + " messages").c_str(), "ms");
    QVMbx* m = fresh.OpenMbxById(bigId, false);
    auto start = Clock::now();
    uint32_t count = 0;
    // load times the lock and count, the first access to the freshly opened mailbox; walk times
    // reading the id, size and flags at each position, as a POP3 LIST does.
    m->Lock(kWaitForever);
    m->GetMsgCount(count);
    double load = Seconds(start) * 1000;
    start = Clock::now();
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id, size, flags;
        m->GetMsgIdAt(i, id);
        m->GetMsgSizeAt(i, size);
        m->GetMsgFlagsAt(i, flags);
        total += size;
    }
    double walk = Seconds(start) * 1000;
    m->Unlock();
    std::printf("%-52s %10.1f\n", ("table load (open, count: " + std::to_string(count) + ")").c_str(), load);
    std::printf("%-52s %10.1f\n", "ids, sizes and flags of every message (POP3 LIST)", walk);
    MsgListEntry* tail = nullptr;
    std::unique_ptr<MsgListEntry> head;
    uint32_t entries = 0;
    start = Clock::now();
    MbxListMsgs(m, tail, entries, head, false, 0, nullptr);  // releases m
    std::printf("%-52s %10.1f\n", "console listing (every message read whole)", Seconds(start) * 1000);
    MBXSServerTerminate();
    // Exits with 1 when the walk saw no bytes, for example in an empty mailbox.
    return total > 0 ? 0 : 1;
}
