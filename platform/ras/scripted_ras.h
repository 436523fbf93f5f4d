// An in-process remote access service that follows a script, for tests: dial results in order (busy
// N times, then connected), connections made by "another program", and a line that drops on demand.
#pragma once
#include "platform/ras/ras.h"

#include <deque>
#include <mutex>

namespace kx {

class ScriptedRasService : public RasService {
public:
    ScriptedRasService();

    // Dial results to hand out in order: 0 connects, anything else fails with that code. When the
    // script is used up every dial connects.
    void ScriptDials(std::vector<int> results);
    void BusyThenConnect(int busyCount);
    // Phone-book entries (default: {"Provider"}); a dial of another name fails with 623.
    void SetEntries(std::vector<std::string> entries);
    // Address the next connections get (host order).
    void SetAddress(uint32_t address);
    // A connection somebody else made, listed by EnumConnections.
    HRASCONN AddExternalConnection(const std::string& entry, uint32_t address);
    // The line of handle drops: it is removed and the sink hears (handle, RASCS_Disconnected, 0).
    void DropLine(HRASCONN handle);

    int dialAttempts() const;
    int hangUps() const;
    std::vector<std::string> dialledEntries() const;
    size_t activeCount() const;

    std::vector<RasConnEntry> EnumConnections(size_t max) override;
    int Dial(const std::string& entry, HRASCONN* handle, const RasDialNotifier& notify) override;
    int HangUp(HRASCONN handle) override;
    std::optional<uint32_t> GetPppIpAddress(HRASCONN handle) override;
    std::vector<std::string> PhonebookEntries() override;
    void SetLineEventSink(RasLineEventSink sink) override;

private:
    struct Conn {
        HRASCONN handle;
        std::string entry;
        uint32_t address;
    };
    mutable std::mutex mu_;
    std::deque<int> script_;
    std::vector<std::string> entries_{"Provider"};
    std::vector<Conn> conns_;
    std::vector<std::string> dialled_;
    uint32_t address_ = 0x0A000002;  // 10.0.0.2
    HRASCONN next_ = 100;
    int attempts_ = 0;
    int hangUps_ = 0;
    RasLineEventSink sink_;
};

}  // namespace kx
