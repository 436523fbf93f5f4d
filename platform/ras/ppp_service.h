// The remote access service over pppd: see ras.h for the contract and ppp_config.h for the settings.
#pragma once
#include "platform/ras/ppp_config.h"
#include "platform/ras/ras.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kx {

class PppRasService final : public RasService {
public:
    explicit PppRasService(PppConfig config);
    // Stops watching; links stay up, as a dial-up connection outlives the program that made it.
    ~PppRasService() override;

    std::vector<RasConnEntry> EnumConnections(size_t max) override;
    int Dial(const std::string& entry, HRASCONN* handle, const RasDialNotifier& notify) override;
    int HangUp(HRASCONN handle) override;
    std::optional<uint32_t> GetPppIpAddress(HRASCONN handle) override;
    std::vector<std::string> PhonebookEntries() override;
    void SetLineEventSink(RasLineEventSink sink) override;

    const PppConfig& config() const { return config_; }

private:
    struct Fd;
    struct Link {
        pid_t pid = -1;
        std::string entry;
        std::string ifname;
        bool ownChild = false;
        std::shared_ptr<Fd> pidfd;  // readable once the process ended; null where unsupported
    };
    HRASCONN AddLinkLocked(Link link);
    void Watch();
    void WakeWatcher();
    int WaitDialChild(pid_t pid, const std::shared_ptr<Fd>& pidfd, const std::string& entry, HRASCONN* handle,
                      const RasDialNotifier& notify);

    const PppConfig config_;
    std::mutex mu_;
    std::map<HRASCONN, Link> links_;
    HRASCONN nextHandle_ = 1;
    RasLineEventSink sink_;
    int wakeFd_ = -1;
    bool stop_ = false;
    std::thread watcher_;
};

// Pieces of the service that tests check on their own.
namespace ppp {
bool ValidEntryName(const std::string& entry);
// The dial command with every "{entry}" replaced, split into arguments.
std::vector<std::string> DialArguments(const std::string& command, const std::string& entry);
// Error code for the dial program's wait status when it ended before the line was up.
int DialExitError(int waitStatus);
// A pid file: first line the pid, second line (when present) the interface name.
struct PidFile {
    pid_t pid = -1;
    std::string ifname;
};
std::optional<PidFile> ReadPidFile(const std::string& path);
bool ProcessAlive(pid_t pid);
// The interface's IPv4 address, host order.
std::optional<uint32_t> InterfaceIPv4(const std::string& ifname);
}  // namespace ppp

}  // namespace kx
