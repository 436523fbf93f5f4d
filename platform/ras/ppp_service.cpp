/*
 * Dials, lists and hangs up PPP links for phone-book entries, which are files in the peers
 * directory. Dial starts the dial program; WaitDialChild then follows the pid file it writes,
 * moving from live process to interface name to IPv4 address, until the link is up or the time
 * limit passes. Live links live in links_ under mu_, keyed by handle, each with an optional
 * process descriptor. The watcher thread polls those descriptors plus an eventfd, drops links
 * whose process ended and tells the sink. EnumConnections also adopts links that only pid files in
 * runDir reveal. Any code that adds a link must call WakeWatcher so the watcher rebuilds its poll
 * set.
 */
#include "platform/ras/ppp_service.h"

#include "platform/ras/process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
// Defined only when the system headers lack it.
#define SYS_pidfd_open 434
#endif

namespace kx {

// Owns one descriptor and closes it when destroyed. Links and the watcher share it through
// shared_ptr, so a descriptor being polled stays open even if its link is erased meanwhile.
struct PppRasService::Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

namespace ppp {

// The entry becomes a path component under peersDir and runDir, so separators, "." and ".." are
// refused.
bool ValidEntryName(const std::string& entry) {
    return !entry.empty() && entry.size() <= 255 && entry != "." && entry != ".." &&
           entry.find('/') == std::string::npos && entry.find('\0') == std::string::npos;
}

std::vector<std::string> DialArguments(const std::string& command, const std::string& entry) {
    std::vector<std::string> args = SplitCommandLine(command);
    for (auto& a : args) {
        size_t at;
        size_t from = 0;
        while ((at = a.find("{entry}", from)) != std::string::npos) {
            a.replace(at, 7, entry);
            // Resuming after the inserted text means an entry that itself contains "{entry}" is
            // not rescanned forever.
            from = at + entry.size();
        }
    }
    return args;
}

// A death by signal counts as a user disconnection, and any other non-exit as a remote one.
// Unlisted exit codes are offset, for example exit 22 gives RAS_ERROR_DIAL_PROGRAM_EXIT + 22.
int DialExitError(int status) {
    if (WIFSIGNALED(status)) return RAS_ERROR_USER_DISCONNECTION;
    if (!WIFEXITED(status)) return RAS_ERROR_REMOTE_DISCONNECTION;
    // pppd's exit statuses.
    switch (int code = WEXITSTATUS(status)) {
    case 0: return RAS_ERROR_REMOTE_DISCONNECTION;
    case 5: return RAS_ERROR_USER_DISCONNECTION;   // ended by a signal
    case 6:                                         // could not lock the serial device
    case 7: return RAS_ERROR_PORT_NOT_AVAILABLE;    // could not open it
    case 8: return RAS_ERROR_LINE_BUSY;             // the connect script failed
    case 10: return RAS_ERROR_PPP_NEGOTIATION;
    case 11:
    case 19: return RAS_ERROR_AUTHENTICATION_FAILURE;
    case 15:                                        // no answer to echo requests
    case 16: return RAS_ERROR_PORT_DISCONNECTED;    // the modem hung up
    default: return RAS_ERROR_DIAL_PROGRAM_EXIT + code;
    }
}

// A file "1234\nppp0\n" gives pid 1234 and interface ppp0. A file with only the pid line gives an
// empty interface name.
std::optional<PidFile> ReadPidFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    char* end = nullptr;
    const long pid = strtol(line.c_str(), &end, 10);
    // Rejects a first line that does not start with a number, and pids outside 1 to 0x3FFFFFFF.
    if (end == line.c_str() || pid <= 0 || pid > 0x3FFFFFFF) return std::nullopt;
    PidFile pf;
    pf.pid = pid_t(pid);
    if (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() < IFNAMSIZ) pf.ifname = line;
    }
    return pf;
}

bool ProcessAlive(pid_t pid) {
    // kill with 0 or a negative pid would target process groups, so those pids are refused first.
    if (pid <= 0) return false;
    if (kill(pid, 0) == 0) return true;
    // EPERM means the process exists but may not be signalled.
    return errno == EPERM;
}

std::optional<uint32_t> InterfaceIPv4(const std::string& ifname) {
    if (ifname.empty()) return std::nullopt;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<uint32_t> found;
    for (auto* a = list; a; a = a->ifa_next) {
        // Takes the first IPv4 address of the interface, in host order.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && ifname == a->ifa_name) {
            found = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace ppp

using namespace ppp;

// Returns -1 where pidfds are unavailable; callers then fall back to timed sleeps.
static int PidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// Waits until fd is readable or ms passed; true when readable. Without a descriptor it just waits.
static bool WaitReadable(int fd, int ms) {
    if (fd < 0) {
        usleep(useconds_t(ms) * 1000);
        return false;
    }
    struct pollfd p {fd, POLLIN, 0};
    int r;
    // Retried after signal interruptions with the full timeout again.
    while ((r = poll(&p, 1, ms)) < 0 && errno == EINTR) {}
    return r > 0;
}

PppRasService::PppRasService(PppConfig config) : config_(std::move(config)) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since Watch reads wakeFd_.
    watcher_ = std::thread([this] { Watch(); });
}

PppRasService::~PppRasService() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    WakeWatcher();
    watcher_.join();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void PppRasService::WakeWatcher() {
    const uint64_t one = 1;
    // Adds 1 to the eventfd counter, making it readable for the watcher's poll.
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void PppRasService::SetLineEventSink(RasLineEventSink sink) {
    std::lock_guard lk(mu_);
    sink_ = std::move(sink);
}

HRASCONN PppRasService::AddLinkLocked(Link link) {
    const HRASCONN h = nextHandle_++;
    // Handle 0 means "none" to Dial and EnumConnections, so the counter skips it on wraparound.
    // The caller must hold mu_.
    if (nextHandle_ == 0) nextHandle_ = 1;
    links_.emplace(h, std::move(link));
    return h;
}

// One thread notices links that end: own children are reaped, and the sink hears of every drop.
void PppRasService::Watch() {
    for (;;) {
        // Snapshots the descriptors under the lock and polls without it, so dialling and hanging
        // up are not blocked meanwhile.
        std::vector<std::pair<HRASCONN, std::shared_ptr<Fd>>> watched;
        {
            std::lock_guard lk(mu_);
            if (stop_) return;
            for (auto& [h, l] : links_)
                if (l.pidfd) watched.emplace_back(h, l.pidfd);
        }
        std::vector<pollfd> fds;
        // The wake descriptor sits at index 0, so fds[i] belongs to watched[i - 1].
        fds.push_back({wakeFd_, POLLIN, 0});
        for (auto& w : watched) fds.push_back({w.second->fd, POLLIN, 0});
        // Blocks until a watched process ends or WakeWatcher reports a changed set. Other poll
        // errors end the thread.
        int r = poll(fds.data(), fds.size(), -1);
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            (void)!read(wakeFd_, &v, sizeof v);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const HRASCONN h = watched[i - 1].first;
            RasLineEventSink sink;
            {
                std::lock_guard lk(mu_);
                auto it = links_.find(h);
                // The link may have been hung up, and so erased, meanwhile. The descriptor
                // identity check keeps a hang-up from being reported as a drop.
                if (it == links_.end() || it->second.pidfd != watched[i - 1].second) continue;
                if (it->second.ownChild) {
                    int status;
                    // Reaps a child this service started, without blocking.
                    waitpid(it->second.pid, &status, WNOHANG);
                }
                links_.erase(it);
                sink = sink_;
            }
            // The sink is copied under the lock and called after releasing it, so it may call back
            // into the service.
            if (sink) sink(h, RASCS_Disconnected, 0);
        }
    }
}

std::vector<RasConnEntry> PppRasService::EnumConnections(size_t max) {
    // The running links, from pppd's pid files: "ppp-<linkname>.pid" names the entry, "ppp<N>.pid"
    // is a link without a name (it appears beside a named one for the same process).
    struct Found {
        std::string name;
        PidFile pf;
    };
    std::vector<Found> found;
    if (DIR* d = opendir(config_.runDir.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        // Sorting and then moving named files to the front, for example "ppp0.pid" and
        // "ppp-work.pid", lists "ppp-work.pid" first. Its unnamed twin with the same pid is then
        // dropped.
        std::sort(names.begin(), names.end());
        // Named links first, so the unnamed twin of a named link is dropped below.
        std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n.rfind("ppp-", 0) == 0; });
        for (const auto& n : names) {
            // Needs "ppp", at least one more character and ".pid". "ppp-.pid" passes here but
            // yields an empty name and is skipped below.
            if (n.size() < 8 || n.rfind("ppp", 0) != 0 || n.compare(n.size() - 4, 4, ".pid") != 0) continue;
            std::string name;
            if (n[3] == '-') {
                // "ppp-work.pid" gives "work".
                name = n.substr(4, n.size() - 8);
            } else {
                const std::string unit = n.substr(3, n.size() - 7);
                // "ppp0.pid" gives unit "0" and name "ppp0"; units with non-digits are skipped.
                if (unit.empty() || unit.find_first_not_of("0123456789") != std::string::npos) continue;
                name = "ppp" + unit;
            }
            auto pf = ReadPidFile(config_.runDir + "/" + n);
            if (!pf || !ProcessAlive(pf->pid) || name.empty()) continue;
            if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.pf.pid == pf->pid; })) continue;
            // An unnamed link without an interface line takes its file's name, for example ppp0.
            if (pf->ifname.empty() && n[3] != '-') pf->ifname = name;
            found.push_back({name, *pf});
        }
    }
    std::vector<RasConnEntry> out;
    bool added = false;
    {
        std::lock_guard lk(mu_);
        for (auto& f : found) {
            // Stops at max entries. Links beyond max are neither reported nor adopted.
            if (out.size() >= max) break;
            HRASCONN h = 0;
            // A link already known by pid keeps its handle and learns its interface if it had
            // none.
            for (auto& [lh, l] : links_)
                if (l.pid == f.pf.pid) {
                    h = lh;
                    if (l.ifname.empty()) l.ifname = f.pf.ifname;
                }
            // A process found only through its pid file is adopted with ownChild false, so it is
            // never waited for.
            if (!h) {
                Link l;
                l.pid = f.pf.pid;
                l.entry = f.name;
                l.ifname = f.pf.ifname;
                const int fd = PidfdOpen(l.pid);
                if (fd >= 0) l.pidfd = std::make_shared<Fd>(fd);
                h = AddLinkLocked(std::move(l));
                added = true;
            }
            out.push_back({h, links_[h].entry});
        }
        // Links whose process is gone without the watcher noticing (no process descriptors).
        for (auto it = links_.begin(); it != links_.end();) {
            if (!it->second.pidfd && !ProcessAlive(it->second.pid)) it = links_.erase(it);
            else ++it;
        }
    }
    // Wakes the watcher so the new process descriptors join its poll.
    if (added) WakeWatcher();
    return out;
}

int PppRasService::Dial(const std::string& entry, HRASCONN* handle, const RasDialNotifier& notify) {
    auto say = [&](uint32_t state) {
        if (notify) notify(state, 0);
    };
    // The handle is cleared first, so it stays 0 on every failure.
    if (handle) *handle = 0;
    say(RASCS_OpenPort);
    if (!ValidEntryName(entry)) return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    struct stat st {};
    // The entry must be a regular file in peersDir.
    if (stat((config_.peersDir + "/" + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    const std::vector<std::string> args = DialArguments(config_.dialCommand, entry);
    if (args.empty() || FindProgram(args[0]).empty()) return RAS_ERROR_NO_DIAL_PROGRAM;

    const std::string pidPath = config_.runDir + "/ppp-" + entry + ".pid";
    // A live process named in the entry's pid file means the entry is already dialled.
    if (auto old = ReadPidFile(pidPath)) {
        if (ProcessAlive(old->pid)) return RAS_ERROR_PORT_ALREADY_OPEN;
    }
    unlink(pidPath.c_str());  // stale: must not be taken for the new link

    const SpawnOutcome started = SpawnProcess(args, false);
    // A missing program gives ENOENT; any other spawn error counts as a start failure.
    if (started.error) return started.error == ENOENT ? RAS_ERROR_NO_DIAL_PROGRAM : RAS_ERROR_DIAL_PROGRAM_START;
    say(RASCS_PortOpened);
    say(RASCS_ConnectDevice);
    const int fd = PidfdOpen(started.pid);
    // Without a pidfd, waiting turns into fixed 25 ms sleeps.
    auto pidfd = fd >= 0 ? std::make_shared<Fd>(fd) : nullptr;
    return WaitDialChild(started.pid, pidfd, entry, handle, notify);
}

// Polls roughly every 25 ms until the link is up, the child exits or the time limit passes. Each
// group of notifications is sent once, in the order of the stages it reaches.
int PppRasService::WaitDialChild(pid_t pid, const std::shared_ptr<Fd>& pidfd, const std::string& entry,
                                 HRASCONN* handle, const RasDialNotifier& notify) {
    auto say = [&](uint32_t state) {
        if (notify) notify(state, 0);
    };
    const std::string pidPath = config_.runDir + "/ppp-" + entry + ".pid";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.dialTimeoutMs);
    bool sawLink = false, sawInterface = false;
    for (;;) {
        int status = 0;
        // A child that exits before the link is up returns its mapped exit error.
        if (waitpid(pid, &status, WNOHANG) == pid) return DialExitError(status);
        if (auto pf = ReadPidFile(pidPath); pf && ProcessAlive(pf->pid)) {
            if (!sawLink) {
                sawLink = true;
                say(RASCS_DeviceConnected);
                say(RASCS_AllDevicesConnected);
                say(RASCS_Authenticate);
            }
            if (!pf->ifname.empty()) {
                if (!sawInterface) {
                    sawInterface = true;
                    say(RASCS_Authenticated);
                    say(RASCS_Projected);
                }
                // The link counts as connected only once its interface has an IPv4 address.
                if (InterfaceIPv4(pf->ifname)) {
                    Link l;
                    l.pid = pid;
                    l.entry = entry;
                    l.ifname = pf->ifname;
                    // Marked as our child, so the watcher reaps it when it ends.
                    l.ownChild = true;
                    l.pidfd = pidfd;
                    HRASCONN h;
                    {
                        std::lock_guard lk(mu_);
                        h = AddLinkLocked(std::move(l));
                    }
                    // Wakes the watcher so it starts polling this pidfd.
                    WakeWatcher();
                    if (handle) *handle = h;
                    say(RASCS_Connected);
                    return 0;
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        // Returns early when the child ends, because its pidfd becomes readable.
        WaitReadable(pidfd ? pidfd->fd : -1, 25);
    }
    // Time-out: the dial program gives up the line.
    kill(pid, SIGTERM);
    // Gives 3 s to exit after SIGTERM, then kills. The blocking waitpid reaps the child either
    // way.
    if (!WaitReadable(pidfd ? pidfd->fd : -1, 3000)) kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return RAS_ERROR_PPP_TIMEOUT;
}

// Returns 0 once the process is gone or was signalled and waited on. The link stays in the table
// only when the signal is refused for a reason other than ESRCH.
int PppRasService::HangUp(HRASCONN handle) {
    Link link;
    {
        std::lock_guard lk(mu_);
        auto it = links_.find(handle);
        if (it == links_.end()) return RAS_ERROR_INVALID_HANDLE;
        link = it->second;
        links_.erase(it);  // our own hang-up is no line drop
    }
    if (kill(link.pid, SIGTERM) != 0) {
        // The process is already gone: that counts as hung up, and the link stays removed.
        if (errno == ESRCH) return 0;
        std::lock_guard lk(mu_);
        // Puts the link back under its old handle.
        links_.emplace(handle, link);
        return RAS_ERROR_HANGUP_REFUSED;
    }
    const int fd = link.pidfd ? link.pidfd->fd : -1;
    bool ended = false;
    // Waits up to 5 s in 25 ms steps. Own children are reaped; other processes are only probed.
    for (int waited = 0; waited < 5000 && !ended; waited += 25) {
        if (link.ownChild) {
            int status;
            ended = waitpid(link.pid, &status, WNOHANG) == link.pid;
        } else {
            ended = !ProcessAlive(link.pid);
        }
        if (!ended) WaitReadable(fd, 25);
    }
    // Only our own child is killed outright; an adopted process is left after the wait.
    if (!ended && link.ownChild) {
        kill(link.pid, SIGKILL);
        int status;
        while (waitpid(link.pid, &status, 0) < 0 && errno == EINTR) {}
    }
    return 0;
}

std::optional<uint32_t> PppRasService::GetPppIpAddress(HRASCONN handle) {
    std::string ifname;
    {
        std::lock_guard lk(mu_);
        auto it = links_.find(handle);
        if (it == links_.end()) return std::nullopt;
        ifname = it->second.ifname;
    }
    // The address is looked up after releasing the lock; nothing comes back for an unknown handle
    // or an interface without an IPv4 address.
    return InterfaceIPv4(ifname);
}

std::vector<std::string> PppRasService::PhonebookEntries() {
    std::vector<std::string> names;
    if (DIR* d = opendir(config_.peersDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // Skips dot files as well as "." and "..".
            if (n.empty() || n[0] == '.') continue;
            struct stat st {};
            if (stat((config_.peersDir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(n);
        }
        closedir(d);
    }
    // Sorted by name; empty when the directory cannot be opened.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kx
