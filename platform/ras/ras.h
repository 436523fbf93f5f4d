// Remote access on Linux: the dial-up line the engine brings up on demand. Phone-book entries are the
// peer files of pppd; a dial runs the configured dial program and waits for the link's interface to
// get an IPv4 address; active connections are the running pppd links.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Connection handle; 0 = none.
using HRASCONN = uint32_t;

// Dial states as the engine shows them.
enum RasConnState : uint32_t {
    RASCS_OpenPort = 0,
    RASCS_PortOpened = 1,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Authenticate = 5,
    RASCS_AuthNotify = 6,
    RASCS_AuthRetry = 7,
    RASCS_AuthCallback = 8,
    RASCS_AuthChangePassword = 9,
    RASCS_AuthProject = 10,
    RASCS_AuthLinkSpeed = 11,
    RASCS_AuthAck = 12,
    RASCS_ReAuthenticate = 13,
    RASCS_Authenticated = 14,
    RASCS_PrepareForCallback = 15,
    RASCS_WaitForModemReset = 16,
    RASCS_WaitForCallback = 17,
    RASCS_Projected = 18,
    RASCS_StartAuthentication = 19,
    RASCS_CallbackComplete = 20,
    RASCS_LogonNetwork = 21,
    RASCS_Interactive = 4096,
    RASCS_RetryAuthentication = 4097,
    RASCS_CallbackSetByCaller = 4098,
    RASCS_PasswordExpired = 4099,
    RASCS_Connected = 8192,
    RASCS_Disconnected = 8193,
};

// Error codes of dials and hang-ups. Where a classic remote access number has the same meaning it is
// used, so logged numbers read familiar; 900 and above are this layer's own.
enum RasError : int {
    RAS_ERROR_PORT_ALREADY_OPEN = 602,         // the entry is already connected
    RAS_ERROR_INVALID_HANDLE = 6,
    RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
    RAS_ERROR_PORT_DISCONNECTED = 628,         // the link dropped while it was being set up
    RAS_ERROR_REMOTE_DISCONNECTION = 629,
    RAS_ERROR_USER_DISCONNECTION = 631,
    RAS_ERROR_PORT_NOT_AVAILABLE = 633,        // the serial device is locked or cannot be opened
    RAS_ERROR_LINE_BUSY = 676,                 // the connect script failed: busy, no answer, no carrier
    RAS_ERROR_AUTHENTICATION_FAILURE = 691,
    RAS_ERROR_PPP_TIMEOUT = 718,               // no IPv4 address on the link within the dial time-out
    RAS_ERROR_PPP_NEGOTIATION = 734,
    RAS_ERROR_NO_DIAL_PROGRAM = 901,           // the dial program is not installed
    RAS_ERROR_DIAL_PROGRAM_START = 902,        // it exists but could not be started
    RAS_ERROR_HANGUP_REFUSED = 903,            // the link's process may not be signalled by us
    RAS_ERROR_DIAL_PROGRAM_EXIT = 1000,        // 1000 + the dial program's exit status when no code fits
};

// Our text for an error code, at most 200 characters; "" for 0.
std::string RasErrorText(int code);

struct RasConnEntry {
    HRASCONN handle = 0;
    std::string entryName;
};

// Progress of one dial: (state, 0) for each state reached. Called on the dialling thread.
using RasDialNotifier = std::function<void(uint32_t state, uint32_t error)>;
// A link that went down outside a dial: (handle, RASCS_Disconnected, 0). Called on a service thread.
using RasLineEventSink = std::function<void(HRASCONN handle, uint32_t state, uint32_t error)>;

class RasService {
public:
    virtual ~RasService() = default;
    // Active connections, at most max of them, in a stable order.
    virtual std::vector<RasConnEntry> EnumConnections(size_t max) = 0;
    // Dials entry and waits until the link is up or failed. 0 with *handle set, else an error code and
    // *handle = 0. notify may be empty.
    virtual int Dial(const std::string& entry, HRASCONN* handle, const RasDialNotifier& notify) = 0;
    // Ends the link; 0 when it is down afterwards.
    virtual int HangUp(HRASCONN handle) = 0;
    // The link's own IPv4 address (host order, first octet highest), nullopt when it has none.
    virtual std::optional<uint32_t> GetPppIpAddress(HRASCONN handle) = 0;
    // Names of the phone-book entries, sorted.
    virtual std::vector<std::string> PhonebookEntries() = 0;
    virtual void SetLineEventSink(RasLineEventSink sink) = 0;
};

// The process's remote access service: the one installed with SetRasService, else a pppd service
// configured from the environment (PppConfigFromEnvironment). SetRasService(nullptr) restores that.
RasService& GetRasService();
void SetRasService(RasService* service);

}  // namespace kx
