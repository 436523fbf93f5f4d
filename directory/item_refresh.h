// The refresh worker: one thread per pass, started at the end of a load, by the console's timer and on
// demand. The document stops it (joining a running pass) before the store goes.
#pragma once
#include <mutex>
#include <thread>

#include "directory/address_util.h"

namespace kx {

class CItemStore;

class ItemRefresher {
public:
    ItemRefresher(CItemStore& store, dir::HostResolver resolver);
    ~ItemRefresher();
    ItemRefresher(const ItemRefresher&) = delete;
    ItemRefresher& operator=(const ItemRefresher&) = delete;

    void SetResolver(dir::HostResolver resolver);
    // Starts a pass on a new worker; false when one is running or the refresher was stopped.
    bool Start();
    // Waits for the current pass (tests, shutdown).
    void Wait();
    // No pass starts after this; a running one is joined.
    void Stop();

private:
    CItemStore& store_;
    dir::HostResolver resolver_;
    std::mutex mu_;
    std::thread worker_;
    bool stopped_ = false;
};

}  // namespace kx
