// One injectable clock for every timer, schedule, age and log date in the process.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

namespace kx {

// Calendar time as the stored formats carry it: 8 little 16-bit fields, 16 bytes.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch (UTC).
    virtual int64_t WallMs() const = 0;
    // Monotonic milliseconds from an arbitrary origin.
    virtual uint64_t MonoMs() const = 0;
};

class SystemClock final : public Clock {
public:
    int64_t WallMs() const override;
    uint64_t MonoMs() const override;
};

// A clock that moves only when told. Listeners run after every Advance/SetWall, outside the clock's lock,
// so timer layers can fire what became due.
class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t wallMs = 946684800000 /* 2000-01-01 UTC */, uint64_t monoMs = 1000);
    int64_t WallMs() const override;
    uint64_t MonoMs() const override;
    void Advance(uint64_t ms);
    void SetWall(int64_t wallMs);
    int AddListener(std::function<void()> fn);
    void RemoveListener(int id);

private:
    void Notify();
    mutable std::mutex mu_;
    int64_t wall_;
    uint64_t mono_;
    int nextId_ = 1;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
};

// The process clock; SetClock(nullptr) restores the system clock. Tests install a FakeClock before
// starting anything that reads time.
Clock& GetClock();
void SetClock(Clock* clock);
// The installed clock if it is a FakeClock, else nullptr.
FakeClock* GetFakeClock();

uint32_t GetTickCount();           // 32-bit, wraps, from MonoMs
time_t Time();                     // seconds since the epoch, from WallMs
SYSTEMTIME GetLocalTime();
SYSTEMTIME GetSystemTime();        // UTC
SYSTEMTIME ToSystemTime(time_t t, bool local, uint16_t ms = 0);
time_t FromSystemTimeUtc(const SYSTEMTIME& st);  // timegm
void Sleep(uint32_t ms);           // real sleep; never used to wait for the fake clock

}  // namespace kx
