// Internal to the store's sources: running an operation on the end of a mailbox's link chain.
#pragma once
#include "mail/store/mbx_store.h"

namespace kx::mail {

// Holds a mailbox's own mutex for one scope; a failed lock (unusable mailbox) is reported by ok().
class MbxGuard {
public:
    explicit MbxGuard(NamedMutex& m) : m_(m), ok_(m.Lock(kWaitForever)) {}
    ~MbxGuard() {
        if (ok_) m_.Unlock();
    }
    MbxGuard(const MbxGuard&) = delete;
    MbxGuard& operator=(const MbxGuard&) = delete;
    bool ok() const { return ok_; }

private:
    NamedMutex& m_;
    bool ok_;
};

template <class Op>
bool QVMbx::OnTarget(Op&& op) {
    MbxGuard g(mutex_);
    if (!g.ok()) return false;
    if (QVMbx* target = link_.load()) return target->OnTarget(op);
    return op(*this);
}

template <class Op>
bool QVMbx::OnTargetTable(Op&& op) {
    return OnTarget([&](QVMbx& m) { return m.MbxLoadMsgs() && op(m); });
}

}  // namespace kx::mail
