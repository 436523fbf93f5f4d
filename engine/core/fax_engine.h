// The seam to the fax server engine: the interface the document and the frame call, and the factory the
// program fills at start. Until the fax library lands, the built-in engine below stands in: it stays
// disabled, and its fax.db load and save work on whole records.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/fax/fax_client_info.h"

namespace kx {

class EngineDoc;

class FaxServerEngine {
public:
    // Destruction writes the queue to fax.db and frees its records, then releases the engine.
    virtual ~FaxServerEngine() = default;

    // FaxEnabled of the document's settings.
    virtual int IsEnabled() = 0;
    virtual int IsConnectedFaxModem() = 0;
    virtual int IsFaxReceivingIdle() = 0;
    // port null = the "ComName" setting. 0 when the engine holds the port or it opens; 1 when another
    // program holds it.
    virtual int ExternalConnectionIsActive(const char* port) = 0;
    virtual int TryConnectFaxModem() = 0;
    virtual int TryDisconnectFaxModem() = 0;
    // Writes the queue to fax.db; free = 1 also frees the records and empties the queue.
    virtual void SaveFaxDataBase(int free) = 0;
    virtual int WriteFileToDisk(const char* data, int length, fax_client_info* job, int first) = 0;
    virtual void FillTime(char* text) = 0;
    virtual void InitFaxNumberAttempt(fax_client_info* job) = 0;
    // The engine's fax folder ("FAXsrv" in the home).
    virtual std::string WorkingFolder() const = 0;

    // Written by the program before each start of ThreadSendFax.
    std::atomic<int> FaxSendMode{0};
    // Set by a pass that could not run, one per mode; read and cleared by the frame under the two locks,
    // QueuePassLock first.
    std::atomic<int> FaxSendPending[2]{0, 0};
    std::recursive_mutex QueuePassLock;
    std::recursive_mutex PriorityPassLock;
};

// What the program gives the engine of the fax library.
struct FaxEngineSeam {
    std::function<std::unique_ptr<FaxServerEngine>(EngineDoc*)> Create;
    // Body of one sending pass's worker thread.
    std::function<unsigned(EngineDoc*)> ThreadSendFax;
};

// The built-in engine: no fax modem. Disabled, it loads nothing and never writes fax.db (a queue that
// was never loaded must not replace the file). Enabled (tests), it creates its folder and loads fax.db.
std::unique_ptr<FaxServerEngine> CreateBuiltinFaxEngine(EngineDoc* doc, bool enabled = false);

// fax.db I/O shared by every engine: whole records back to back, no header. Load appends each whole
// record to the document's queue through the "New di un FAX_CLIENT_INFO" path under FaxQueueLock; a
// short read ends the load. Save writes the queue atomically; free = 1 also frees the records.
int LoadFaxDataBase(EngineDoc* doc, const std::string& path);
int SaveFaxDataBase(EngineDoc* doc, const std::string& path, int free);

}  // namespace kx
