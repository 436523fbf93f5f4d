// The SMTP dialogue as a session protocol: what a MailSession of type 501 or 502 runs.
#pragma once
#include <functional>
#include <memory>

#include "mail/session/mail_session.h"
#include "mail/smtp/smtp_protocol.h"

namespace kx::mail {

class SmtpSessionProtocol final : public SessionProtocol {
public:
    // onReceived: called by the receive thread for every piece (the ETRN client's connection timer).
    SmtpSessionProtocol(std::unique_ptr<SmtpContext> context, int type, uint32_t sessionNo, SmtpLimits limits = {},
                        std::function<void()> onReceived = nullptr)
        : context_(std::move(context)), smtp_(*context_, type, sessionNo, limits), onReceived_(std::move(onReceived)) {}

    std::string Greeting() override { return smtp_.Greeting(); }
    void OnPiece(const LinePiece& piece, ReplySink& out) override { smtp_.OnPiece(piece, out); }
    bool EndRequested() const override { return smtp_.EndRequested(); }
    void ReceivedPiece(const LinePiece&) override {
        if (onReceived_) onReceived_();
    }
    const char* Name() const override { return "SMTP"; }
    SmtpProtocol& Protocol() { return smtp_; }

private:
    std::unique_ptr<SmtpContext> context_;
    SmtpProtocol smtp_;
    std::function<void()> onReceived_;
};

}  // namespace kx::mail
