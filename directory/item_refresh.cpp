// The refresh pass: resolves the host names of users given by name and frees the items deleted while
// the pass was using them. Items are marked busy under the store lock, looked up without it, and
// updated under it again, so the console's edits and the engine's lookups go on meanwhile.
#include "directory/item_refresh.h"

#include "directory/directory_services.h"
#include "directory/item_store.h"

namespace kx {

void CItemStore::RunRefreshPass(const dir::HostResolver& resolver) {
    bool expected = false;
    if (!refreshRunning_.compare_exchange_strong(expected, true)) return;  // a pass is already running
    for (int slot = 0; slot < kMaxItems; ++slot) {
        CMemberItem* item = nullptr;
        std::string host;
        bool byName = false;
        {
            std::lock_guard lock(mu_);
            item = slots_[slot].get();
            if (!item || item->IsBusy()) continue;
            item->SetBusy(true);
            byName = item->GetType() == kUserType && !item->HasFixedAddress();
            if (byName) host = item->GetHostName();
        }
        // The item stays alive while busy: deletion parks it in the pending deletions.
        uint32_t resolved = byName && resolver ? resolver(host) : dir::kNoAddress;
        {
            std::lock_guard lock(mu_);
            if (byName) item->TakeResolvedAddress(resolved);
            item->SetBusy(false);
        }
    }
    {
        std::lock_guard lock(mu_);
        std::lock_guard tableLock(table_.Mutex());
        PurgePendingDeletions();
        for (auto& slot : slots_)
            if (slot) slot->ApplyResolvedAddress();
        rebuildForced_ = false;
        Rebuild(0);
        rebuildNeeded_ = false;
    }
    if (services_) services_->PostCommand(kCmdItemRefreshDone);
    refreshRunning_.store(false);
}

ItemRefresher::ItemRefresher(CItemStore& store, dir::HostResolver resolver)
    : store_(store), resolver_(std::move(resolver)) {}

ItemRefresher::~ItemRefresher() { Stop(); }

void ItemRefresher::SetResolver(dir::HostResolver resolver) {
    std::lock_guard lock(mu_);
    resolver_ = std::move(resolver);
}

bool ItemRefresher::Start() {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    if (store_.RefreshRunning()) return false;  // the running pass is enough
    if (worker_.joinable()) worker_.join();
    dir::HostResolver resolver = resolver_;
    worker_ = std::thread([this, resolver] { store_.RunRefreshPass(resolver); });
    return true;
}

void ItemRefresher::Wait() {
    std::lock_guard lock(mu_);
    if (worker_.joinable()) worker_.join();
}

void ItemRefresher::Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (worker_.joinable()) worker_.join();
}

}  // namespace kx
