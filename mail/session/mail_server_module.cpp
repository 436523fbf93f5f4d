/*
 * Runs one mail server's session list. Init creates the trace log and the named list lock.
 * AcceptSession purges stopped sessions and starts a new one under that lock. Terminate stops
 * every session, moves them all out and destroys them after unlocking. Purged sessions go into a
 * local list that is cleared only after the lock is released, because destroying a session joins
 * its threads.
 */
#include "mail/session/mail_server_module.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mail/session/mail_trace.h"

namespace kx::mail {

MailServerModule::MailServerModule(std::string name, std::string lockName, int traceModule)
    : name_(std::move(name)), lockName_(std::move(lockName)), traceModule_(traceModule) {}

MailServerModule::~MailServerModule() { Terminate(); }

bool MailServerModule::Init() {
    // A second Init while running keeps the existing sessions, log and lock.
    if (running_) return true;
    sessions_.clear();
    liveCount_ = 0;
    trace_ = std::make_unique<TraceLog>(kTraceConfigPath, traceModule_);
    TraceLine(trace_.get(), "%sServerInit: ----------------------------------------------------------------",
              name_.c_str());
    listLock_ = std::make_unique<NamedMutex>(lockName_.c_str());
    if (!listLock_->Create()) {
        TraceLine(trace_.get(), "%sServerInit: Error initializing session semaphore.", name_.c_str());
        listLock_.reset();
        // running_ stays false, so a later Terminate only releases the trace log.
        return false;
    }
    running_ = true;
    return true;
}

bool MailServerModule::Terminate() {
    if (!running_) {
        // Not running: only drops what a failed Init may have left behind.
        listLock_.reset();
        trace_.reset();
        return true;
    }
    TraceLog* t = trace_.get();
    TraceLine(t, "%sServerTerminate: Closing command server.", name_.c_str());
    TraceLine(t, "%sServerTerminate: Closing sessions.", name_.c_str());
    std::list<std::unique_ptr<MailSession>> all;
    listLock_->Lock(kWaitForever);
    // Each session is told to stop under the lock; the joins happen in all.clear() after
    // unlocking.
    for (auto& s : sessions_) s->Stop();
    all.swap(sessions_);
    liveCount_ = 0;
    running_ = false;
    listLock_->Unlock();
    all.clear();  // joins every session's threads
    TraceLine(t, "%sServerTerminate: Closing session semaphore.", name_.c_str());
    listLock_->Close();
    listLock_.reset();
    TraceLine(t, "%sServerTerminate: closing trace manager.", name_.c_str());
    trace_.reset();
    return true;
}

size_t MailServerModule::Purge(std::list<std::unique_ptr<MailSession>>& finished) {
    size_t live = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if ((*it)->IsStopped()) {
            // splice moves the node without destroying the session; the post-increment advances
            // the iterator before its node leaves the list.
            finished.splice(finished.end(), sessions_, it++);
        } else {
            ++live;
            ++it;
        }
    }
    liveCount_ = live;
    return live;
}

int MailServerModule::AcceptSession(int type, int sock, uint32_t peerAddress, uint16_t peerPort,
                                    const ProtocolFactory& factory, uint32_t idleTimeoutMs) {
    in_addr a{};
    // peerAddress is in host order; htonl gives inet_ntop the network order it expects, and "?"
    // stays if the conversion fails.
    a.s_addr = htonl(peerAddress);
    char dotted[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    TraceLine(trace_.get(), "IP: Connection from address %s, port %x, socket %d.", dotted, peerPort, sock);
    if (!running_ || !listLock_) {
        ::close(sock);
        return 1;
    }
    std::list<std::unique_ptr<MailSession>> finished;
    listLock_->Lock(kWaitForever);
    // The live count is taken before the new session is added, so with 16 live sessions the
    // seventeenth connection is refused.
    if (Purge(finished) < kMailSessionLimit) {
        auto session = std::make_unique<MailSession>(type, sock, peerAddress, peerPort, trace_.get(),
                                                     factory(static_cast<uint32_t>(sock)), idleTimeoutMs);
        session->Start();
        sessions_.push_front(std::move(session));
        ++liveCount_;
    } else {
        TraceLine(trace_.get(), "IP: Connection refused due to session limit.");
        ::close(sock);
    }
    listLock_->Unlock();
    finished.clear();  // joined outside the list lock
    return 1;
}

size_t MailServerModule::LiveSessions() {
    if (!running_ || !listLock_) return 0;
    std::list<std::unique_ptr<MailSession>> finished;
    listLock_->Lock(kWaitForever);
    size_t live = Purge(finished);
    listLock_->Unlock();
    return live;
}

uint32_t MailIdleTimeoutMs() {
    // Only a complete decimal number from 1 to 86400000 is accepted; "abc", "0" or "500x" fall
    // back to the default.
    if (const char* v = std::getenv("KESTRIX_MAIL_IDLE_MS"); v && *v) {
        char* end = nullptr;
        unsigned long ms = std::strtoul(v, &end, 10);
        if (end && *end == '\0' && ms > 0 && ms <= 86400000ul) return static_cast<uint32_t>(ms);
    }
    return kMailIdleTimeoutMs;
}

}  // namespace kx::mail
