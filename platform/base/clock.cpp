/*
 * Implements the process clock: a real clock reading system and steady time, a settable FakeClock
 * whose values move only through Advance and SetWall, and one global pointer choosing between
 * them. Every free helper below (GetTickCount, Time, GetLocalTime, GetSystemTime) reads through
 * GetClock, so installing a FakeClock with SetClock redirects all of them at once. FakeClock
 * guards its two values and its listener list with one mutex and calls listeners only after
 * releasing it. ToSystemTime and FromSystemTimeUtc convert between time_t and the 16-byte
 * SYSTEMTIME.
 */
#include "platform/base/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kx {

int64_t SystemClock::WallMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t SystemClock::MonoMs() const {
    using namespace std::chrono;
    // The steady clock's origin is unspecified, so only differences between two MonoMs values
    // carry meaning.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

FakeClock::FakeClock(int64_t wallMs, uint64_t monoMs) : wall_(wallMs), mono_(monoMs) {}

int64_t FakeClock::WallMs() const {
    std::lock_guard<std::mutex> g(mu_);
    return wall_;
}

uint64_t FakeClock::MonoMs() const {
    std::lock_guard<std::mutex> g(mu_);
    return mono_;
}

void FakeClock::Advance(uint64_t ms) {
    {
        std::lock_guard<std::mutex> g(mu_);
        // Advance moves both values by the same amount so they stay in step; SetWall moves only
        // the wall value.
        wall_ += static_cast<int64_t>(ms);
        mono_ += ms;
    }
    // Notify runs after the lock is released; a listener that reads the time or adds or removes a
    // listener would otherwise deadlock on the non-recursive mu_.
    Notify();
}

void FakeClock::SetWall(int64_t wallMs) {
    {
        std::lock_guard<std::mutex> g(mu_);
        wall_ = wallMs;
    }
    Notify();
}

int FakeClock::AddListener(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(mu_);
    listeners_.emplace_back(nextId_, std::move(fn));
    // Ids count up from 1 and are not reused, so RemoveListener with an old id does not hit a
    // newer listener.
    return nextId_++;
}

void FakeClock::RemoveListener(int id) {
    std::lock_guard<std::mutex> g(mu_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void FakeClock::Notify() {
    // Listeners run from a copy taken under the lock, so one removed while Notify runs still runs
    // in this round.
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& l : listeners_) copy.push_back(l.second);
    }
    for (auto& fn : copy) fn();
}

namespace {
SystemClock g_system;
// SetClock(nullptr) stores the system clock again, so GetClock never dereferences a null pointer.
std::atomic<Clock*> g_clock{&g_system};
}  // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }
void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }
// dynamic_cast yields nullptr when the installed clock is the SystemClock.
FakeClock* GetFakeClock() { return dynamic_cast<FakeClock*>(&GetClock()); }

// Truncating to 32 bits wraps about every 49.7 days; tick differences stay correct under unsigned
// subtraction.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetClock().MonoMs()); }
time_t Time() { return static_cast<time_t>(GetClock().WallMs() / 1000); }

SYSTEMTIME ToSystemTime(time_t t, bool local, uint16_t ms) {
    struct tm tm {};
    // localtime_r applies the process time zone, gmtime_r gives UTC; the copies below undo struct
    // tm's bases (year from 1900, month from 0).
    if (local) localtime_r(&t, &tm);
    else gmtime_r(&t, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    st.wDay = static_cast<uint16_t>(tm.tm_mday);
    st.wHour = static_cast<uint16_t>(tm.tm_hour);
    st.wMinute = static_cast<uint16_t>(tm.tm_min);
    st.wSecond = static_cast<uint16_t>(tm.tm_sec);
    st.wMilliseconds = ms;
    return st;
}

SYSTEMTIME GetLocalTime() {
    int64_t w = GetClock().WallMs();
    // Example: WallMs 5123 gives t = 5 and ms = 123.
    return ToSystemTime(static_cast<time_t>(w / 1000), true, static_cast<uint16_t>(w % 1000));
}

SYSTEMTIME GetSystemTime() {
    int64_t w = GetClock().WallMs();
    return ToSystemTime(static_cast<time_t>(w / 1000), false, static_cast<uint16_t>(w % 1000));
}

time_t FromSystemTimeUtc(const SYSTEMTIME& st) {
    struct tm tm {};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // wDayOfWeek and wMilliseconds are not used; timegm reads the other fields as UTC.
    return timegm(&tm);
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kx
