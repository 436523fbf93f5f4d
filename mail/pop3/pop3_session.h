// The POP3 dialogue as a session protocol: what a MailSession of type 503 runs.
#pragma once
#include <memory>

#include "mail/pop3/pop3_protocol.h"
#include "mail/session/mail_session.h"

namespace kx::mail {

class Pop3SessionProtocol final : public SessionProtocol {
public:
    Pop3SessionProtocol(std::unique_ptr<Pop3Context> context, uint32_t sessionNo)
        : context_(std::move(context)), pop3_(*context_, sessionNo) {}

    std::string Greeting() override { return pop3_.Greeting(); }
    void OnPiece(const LinePiece& piece, ReplySink& out) override { pop3_.OnPiece(piece, out); }
    bool EndRequested() const override { return pop3_.EndRequested(); }
    // Nothing is deleted; the maildrop is given back (its marks are cleared at the next login).
    void ConnectionEnded() override { pop3_.ConnectionEnded(); }
    const char* Name() const override { return "POP3"; }

private:
    std::unique_ptr<Pop3Context> context_;
    Pop3Protocol pop3_;
};

}  // namespace kx::mail
