// A message for a window or a thread: id, two words and an optional owned record.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

namespace kx {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Opaque window handle; never dereferenced.
struct HWND__;
using HWND = HWND__*;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
// Ids handed out by RegisterWindowMessage.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// A record owned by a message. Deleting the message (delivered or not) frees it.
class Payload {
public:
    virtual ~Payload() = default;
};

template <class T>
class PayloadOf final : public Payload {
public:
    explicit PayloadOf(std::unique_ptr<T> p) : value(std::move(p)) {}
    std::unique_ptr<T> value;
};

template <class T>
std::unique_ptr<Payload> MakePayload(std::unique_ptr<T> p) {
    if (!p) return nullptr;
    return std::make_unique<PayloadOf<T>>(std::move(p));
}

template <class T, class... Args>
std::unique_ptr<Payload> NewPayload(Args&&... args) {
    return MakePayload(std::make_unique<T>(std::forward<Args>(args)...));
}

struct Message {
    HWND hwnd = nullptr;  // null: a thread message
    uint32_t message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::unique_ptr<Payload> payload;

    Message() = default;
    Message(HWND h, uint32_t m, WPARAM w, LPARAM l, std::unique_ptr<Payload> p = nullptr)
        : hwnd(h), message(m), wParam(w), lParam(l), payload(std::move(p)) {}

    // The record if it is a T, else null; the message keeps owning it.
    template <class T>
    T* Get() const {
        auto* p = dynamic_cast<PayloadOf<T>*>(payload.get());
        return p ? p->value.get() : nullptr;
    }
    // Takes the record out of the message (null when there is none or it is not a T).
    template <class T>
    std::unique_ptr<T> Take() {
        auto* p = dynamic_cast<PayloadOf<T>*>(payload.get());
        if (!p) return nullptr;
        std::unique_ptr<T> out = std::move(p->value);
        payload.reset();
        return out;
    }
};

}  // namespace kx
