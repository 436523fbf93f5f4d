/*
 * A scripted test double for the remote access service. One mutex guards all its state. Dial
 * records each attempt, takes its result from the front of the script, and adds a connection only
 * on 0. DropLine removes a connection and notifies the sink. Dials and AddExternalConnection draw
 * handles from the same counter, which starts at 100.
 */
#include "platform/ras/scripted_ras.h"

#include <algorithm>

namespace kx {

ScriptedRasService::ScriptedRasService() = default;

void ScriptedRasService::ScriptDials(std::vector<int> results) {
    std::lock_guard lk(mu_);
    // This replaces whatever remained of an earlier script.
    script_.assign(results.begin(), results.end());
}

void ScriptedRasService::BusyThenConnect(int busyCount) {
    // A negative count is treated as 0. BusyThenConnect(2) scripts {676, 676, 0}.
    std::vector<int> s(size_t(std::max(busyCount, 0)), RAS_ERROR_LINE_BUSY);
    s.push_back(0);
    ScriptDials(std::move(s));
}

void ScriptedRasService::SetEntries(std::vector<std::string> entries) {
    std::lock_guard lk(mu_);
    entries_ = std::move(entries);
}

void ScriptedRasService::SetAddress(uint32_t address) {
    std::lock_guard lk(mu_);
    address_ = address;
}

HRASCONN ScriptedRasService::AddExternalConnection(const std::string& entry, uint32_t address) {
    std::lock_guard lk(mu_);
    conns_.push_back({next_, entry, address});
    return next_++;
}

void ScriptedRasService::DropLine(HRASCONN handle) {
    RasLineEventSink sink;
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(conns_.begin(), conns_.end(), [&](const Conn& c) { return c.handle == handle; });
        if (it == conns_.end()) return;
        conns_.erase(it);
        // The sink is copied under the lock and called after unlocking, so it may call back into
        // the service without deadlocking.
        sink = sink_;
    }
    if (sink) sink(handle, RASCS_Disconnected, 0);
}

int ScriptedRasService::dialAttempts() const {
    std::lock_guard lk(mu_);
    return attempts_;
}

int ScriptedRasService::hangUps() const {
    std::lock_guard lk(mu_);
    return hangUps_;
}

std::vector<std::string> ScriptedRasService::dialledEntries() const {
    std::lock_guard lk(mu_);
    return dialled_;
}

size_t ScriptedRasService::activeCount() const {
    std::lock_guard lk(mu_);
    return conns_.size();
}

std::vector<RasConnEntry> ScriptedRasService::EnumConnections(size_t max) {
    std::lock_guard lk(mu_);
    std::vector<RasConnEntry> out;
    for (const auto& c : conns_) {
        // Connections come out in the order they were added, external ones included.
        if (out.size() >= max) break;
        out.push_back({c.handle, c.entry});
    }
    return out;
}

int ScriptedRasService::Dial(const std::string& entry, HRASCONN* handle, const RasDialNotifier& notify) {
    // The handle is zeroed first, so every failure leaves it 0.
    if (handle) *handle = 0;
    int result;
    {
        std::lock_guard lk(mu_);
        ++attempts_;
        dialled_.push_back(entry);
        // The entry is checked before the script, so a dial of an unknown name uses up no scripted
        // result. It still counts as an attempt and is recorded.
        if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end()) {
            result = RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        } else if (!script_.empty()) {
            result = script_.front();
            script_.pop_front();
        } else {
            result = 0;
        }
    }
    // The first three states are reported even for a failing dial, outside the lock, so a notifier
    // may call into the service.
    if (notify) {
        notify(RASCS_OpenPort, 0);
        notify(RASCS_PortOpened, 0);
        notify(RASCS_ConnectDevice, 0);
    }
    // A failing dial stops after RASCS_ConnectDevice.
    if (result != 0) return result;
    HRASCONN h;
    {
        std::lock_guard lk(mu_);
        // Only successful dials take a handle number.
        h = next_++;
        // The address is captured now, so a later SetAddress leaves existing connections
        // unchanged.
        conns_.push_back({h, entry, address_});
    }
    if (handle) *handle = h;
    if (notify) {
        for (uint32_t s : {RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
                           RASCS_Authenticated, RASCS_Projected, RASCS_Connected})
            notify(s, 0);
    }
    return 0;
}

int ScriptedRasService::HangUp(HRASCONN handle) {
    std::lock_guard lk(mu_);
    auto it = std::find_if(conns_.begin(), conns_.end(), [&](const Conn& c) { return c.handle == handle; });
    // An unknown or already dropped handle returns 6 and is not counted as a hang-up.
    if (it == conns_.end()) return RAS_ERROR_INVALID_HANDLE;
    conns_.erase(it);
    ++hangUps_;
    return 0;
}

std::optional<uint32_t> ScriptedRasService::GetPppIpAddress(HRASCONN handle) {
    std::lock_guard lk(mu_);
    for (const auto& c : conns_)
        if (c.handle == handle) return c.address;
    return std::nullopt;
}

std::vector<std::string> ScriptedRasService::PhonebookEntries() {
    std::lock_guard lk(mu_);
    // The sort runs on a copy, so the stored order is unchanged.
    auto e = entries_;
    std::sort(e.begin(), e.end());
    return e;
}

void ScriptedRasService::SetLineEventSink(RasLineEventSink sink) {
    std::lock_guard lk(mu_);
    sink_ = std::move(sink);
}

}  // namespace kx
