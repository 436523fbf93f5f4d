// The SMTP and POP3 sessions' view of the running system: the engine document (settings, event log,
// the directory's account walk), the peer's client record as the listener found it, and the mailbox
// store. Settings are read once, when the session is made.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/client_info.h"
#include "mail/pop3/pop3_protocol.h"
#include "mail/smtp/smtp_protocol.h"

namespace kx {
class EngineDoc;
}

namespace kx::mail {

class EngineMailContext final : public SmtpContext, public Pop3Context {
public:
    // loginMutex: the POP3 server's login lock (may be null for SMTP sessions).
    EngineMailContext(EngineDoc* doc, const ClientInfo* client, int row, TraceLog* trace, std::mutex* loginMutex);

    const std::string& LocalHostName() override;
    std::string LocalMailDomain() override { return localMailDomain_; }
    std::string OwnMailDomain() override;
    bool FindMailboxIdByAddress(const std::string& address, uint32_t& id) override;
    QVMbxList* Store() override;
    TraceLog* Trace() override { return trace_; }
    void LogTraffic(const std::string& line) override;

    std::string ClientMailUser() override;
    std::string ClientMailPassword() override;
    std::vector<uint32_t> AccountMailboxIds() override;
    std::mutex& LoginMutex() override { return loginMutex_ ? *loginMutex_ : ownLoginMutex_; }

    // The client record's user name begins with "ETRN" (any case).
    bool IsEtrnClient() const;

private:
    EngineDoc* doc_;
    ClientInfo client_{};
    int row_;
    TraceLog* trace_;
    std::mutex* loginMutex_;
    std::mutex ownLoginMutex_;
    std::string localMailDomain_;
    int listenPort_ = 0;
    std::string rowSign_;
};

}  // namespace kx::mail
