/*
 * Tracks, per document, the threads that StartEngineWorker launches, in one map guarded by g_mu.
 * Each worker carries a shared done flag. The thread raises the flag after its body ends and then
 * wakes the message queue of the thread that started it. Starting a worker first joins and drops
 * the document's ended workers. JoinEngineWorkers takes the document's whole list out of the map,
 * so a later start begins a new list.
 */
#include "engine/frame/engine_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/msg/msg_queue.h"

namespace kx {

namespace {
// The done flag is shared because the thread's lambda and the map entry both read it, and a
// detached thread may outlive the entry.
struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

std::mutex g_mu;
std::map<const EngineDoc*, std::vector<Worker>> g_workers;

// Joins the workers that have ended; the caller holds g_mu.
void ReapLocked(std::vector<Worker>& list) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace

void StartEngineWorker(EngineDoc& doc, std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<MsgQueue> waiter = MsgQueue::Current();
    // The waiter is held weakly, so a running worker does not keep the starting thread's queue
    // alive; if that queue is gone, the wake is skipped.
    std::thread t([body = std::move(body), done, weak = std::weak_ptr<MsgQueue>(waiter)] {
        body();
        done->store(true);
        if (auto q = weak.lock()) q->Wake();
    });
    std::lock_guard lk(g_mu);
    auto& list = g_workers[&doc];
    // Ended workers are only joined here or in JoinEngineWorkers, so they stay in the list until
    // the next start.
    ReapLocked(list);
    list.push_back({std::move(t), std::move(done)});
}

size_t RunningEngineWorkers(EngineDoc& doc) {
    std::lock_guard lk(g_mu);
    auto it = g_workers.find(&doc);
    if (it == g_workers.end()) return 0;
    return size_t(std::count_if(it->second.begin(), it->second.end(), [](const Worker& w) { return !w.done->load(); }));
}

bool JoinEngineWorkers(EngineDoc& doc, int timeoutMs) {
    std::vector<Worker> list;
    {
        std::lock_guard lk(g_mu);
        auto it = g_workers.find(&doc);
        if (it == g_workers.end()) return true;
        // The list is moved out so g_mu is not held while waiting. A worker that calls
        // StartEngineWorker or RunningEngineWorkers meanwhile does not block on it.
        list = std::move(it->second);
        g_workers.erase(it);
    }
    auto allDone = [&] {
        return std::all_of(list.begin(), list.end(), [](const Worker& w) { return w.done->load(); });
    };
    // Served in short slices: a worker wakes the thread that started it, which need not be this one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!allDone() && std::chrono::steady_clock::now() < until) {
        // When workers remain and the pump returns false, a 1 ms sleep keeps the loop from
        // spinning.
        if (!MsgQueue::Current()->PumpUntil(allDone, 20) && !allDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool all = true;
    for (auto& w : list) {
        if (w.done->load()) {
            w.thread.join();
        } else {
            w.thread.detach();
            all = false;
        }
    }
    return all;
}

}  // namespace kx
